#include "ui/server.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "platform/workers.h"
#include "text/text.h"
#include "ui/body_file.h"
#include "ui/engine_pool.h"
#include "ui/http.h"
#include "ui/request_screen.h"
#include "ui/routes.h"

namespace orvane::ui {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int k_backlog = 128;
// After refusing a request unread, how long its remaining bytes are read and dropped so that the
// peer gets the answer instead of a reset.
constexpr std::chrono::milliseconds k_drain_time = std::chrono::seconds(2);
// Pause before accepting again when the process is out of descriptors or memory.
constexpr std::chrono::milliseconds k_accept_backoff = std::chrono::milliseconds(100);
// The piece of a response's file read and written at a time.
constexpr std::size_t k_send_chunk = 256 * 1024;
// How often a listener at its connection cap looks whether one has closed.
constexpr std::chrono::milliseconds k_cap_poll = std::chrono::milliseconds(10);

// Asio's own system category knows no portable conditions (std::errc), and on Windows neither
// does the standard one: the platform library says what the system's numbers mean.
bool is_system_error(const std::error_code& error) {
  return error.category() == asio::system_category() || error.category() == std::system_category();
}

std::error_condition condition_of(const std::error_code& error) {
  return is_system_error(error) ? platform::system_error_condition(error.value())
                                : error.default_error_condition();
}

std::string_view error_kind(const std::error_condition& error) {
  using std::errc;
  const std::pair<errc, std::string_view> kinds[] = {
      {errc::permission_denied, "PermissionDenied"},
      {errc::operation_not_permitted, "PermissionDenied"},
      {errc::address_in_use, "AddrInUse"},
      {errc::address_not_available, "AddrNotAvailable"},
      {errc::connection_aborted, "ConnectionAborted"},
      {errc::connection_refused, "ConnectionRefused"},
      {errc::connection_reset, "ConnectionReset"},
      {errc::not_connected, "NotConnected"},
      {errc::broken_pipe, "BrokenPipe"},
      {errc::interrupted, "Interrupted"},
      {errc::invalid_argument, "InvalidInput"},
      {errc::no_such_file_or_directory, "NotFound"},
      {errc::not_enough_memory, "OutOfMemory"},
      {errc::timed_out, "TimedOut"},
      {errc::resource_unavailable_try_again, "WouldBlock"},
      {errc::operation_would_block, "WouldBlock"},
      {errc::network_unreachable, "NetworkUnreachable"},
      {errc::host_unreachable, "HostUnreachable"},
      {errc::network_down, "NetworkDown"},
  };
  for (const auto& [code, kind] : kinds) {
    if (error == code) return kind;
  }
  return "Uncategorized";
}

bool is_transient_accept_error(const std::error_code& asio_error) {
  using std::errc;
  const std::error_condition error = condition_of(asio_error);
  return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
         error == errc::no_buffer_space || error == errc::not_enough_memory ||
         error == errc::connection_aborted || error == errc::interrupted;
}

// What every connection of one server shares.
struct Shared {
  Shared(const DashboardLimits& bounds, std::uint16_t bound_port)
      : limits(bounds),
        port(bound_port),
        pool(EnginePoolLimits{bounds.engine_workers, bounds.max_waiting,
                              bounds.max_bytes_in_flight}) {}

  DashboardLimits limits;
  std::uint16_t port;
  EnginePool pool;
  // Connections open right now, and requests in the engine's hands or sending their answers.
  // When the last of either ends, the allocator hands the memory of the burst back to the
  // system, so an idle dashboard stays small after heavy use, idle connections open or not.
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> engine_jobs{0};
};

// One request's time in the engine and its answer's sending, counted in Shared::engine_jobs.
class EngineJob {
 public:
  explicit EngineJob(Shared& shared) : shared_(shared) { ++shared_.engine_jobs; }
  ~EngineJob() {
    if (--shared_.engine_jobs == 0) platform::give_back_memory();
  }
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;

 private:
  Shared& shared_;
};

// One accepted connection. The socket and its idle timer live on the connection's strand; the
// watchdog closes the socket once the deadline passes without the reader or writer moving it on.
struct Connection {
  Connection(tcp::socket accepted, Shared& server)
      : socket(std::move(accepted)),
        timer(socket.get_executor()),
        idle_timeout(server.limits.idle_timeout),
        head_deadline(Clock::now() + server.limits.head_timeout),
        deadline(std::min(Clock::now() + idle_timeout, head_deadline)),
        shared(server) {
    ++shared.open_connections;
  }
  ~Connection() {
    if (--shared.open_connections == 0) {
      platform::give_back_memory();
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The watchdog sleeps until the deadline it last saw; an earlier one wakes it.
  void set_deadline(Clock::time_point when) {
    deadline = when;
    if (when < timer.expiry()) timer.cancel();
  }
  void restart_idle_clock() { set_deadline(Clock::now() + idle_timeout); }
  // While the body is coming in, the body's own deadline holds as well.
  void restart_body_clock() { set_deadline(std::min(Clock::now() + idle_timeout, body_deadline)); }
  // While the head is coming in, the head's own deadline holds as well.
  void restart_head_clock() { set_deadline(std::min(Clock::now() + idle_timeout, head_deadline)); }

  void close() {
    finished = true;
    timer.cancel();
    std::error_code ignored;
    socket.close(ignored);
  }

  tcp::socket socket;
  asio::steady_timer timer;
  std::chrono::milliseconds idle_timeout;
  Clock::time_point head_deadline;
  Clock::time_point body_deadline = Clock::time_point::max();
  Clock::time_point deadline;
  Shared& shared;
  bool finished = false;
  bool timed_out = false;
};

asio::awaitable<void> watchdog(std::shared_ptr<Connection> connection) {
  while (!connection->finished) {
    if (Clock::now() >= connection->deadline) {
      connection->timed_out = true;
      connection->close();
      co_return;
    }
    connection->timer.expires_at(connection->deadline);
    std::error_code ignored;
    co_await connection->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// Writes all of `bytes`; stops at a write error, a write that takes nothing, or the idle timeout.
asio::awaitable<void> write_all(Connection& connection, std::string_view bytes) {
  while (!bytes.empty() && !connection.timed_out) {
    connection.restart_idle_clock();
    std::error_code error;
    const std::size_t written = co_await connection.socket.async_write_some(
        asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, error));
    if (error || written == 0) co_return;
    bytes.remove_prefix(written);
  }
}

// Reads and drops what the peer still sends after a refusal, for a short while.
asio::awaitable<void> drain(Connection& connection) {
  std::error_code error;
  connection.socket.shutdown(tcp::socket::shutdown_send, error);
  connection.set_deadline(Clock::now() + std::min(connection.idle_timeout, k_drain_time));
  std::vector<char> sink(16384);
  while (!error && !connection.timed_out) {
    co_await connection.socket.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(asio::use_awaitable, error));
  }
}

// Requests that may use the engine, and so run on the engine pool.
bool is_engine_path(std::string_view path) {
  return path.starts_with("/api/");
}

// The router's answer; a failure that escapes it is answered as a JSON error all the same.
Response answer(const HttpRequest& request) noexcept {
  try {
    try {
      return route_request(request);
    } catch (const std::exception& failure) {
      return refusal_reply(500, std::string("Internal error: ") + failure.what(), "/api/").bytes;
    }
  } catch (...) {
  }
  try {
    return refusal_reply(500, "Internal error", "/api/").bytes;
  } catch (...) {
    return Response();  // out of memory even for that: the connection closes unanswered
  }
}

// On a thread of the engine pool: the request holds one share of the worker budget while it is
// answered, so the engine's workers inside it get what the other requests leave. It waits for a
// free one: the inner workers of the requests before it may hold them all for a while.
Response answer_holding_share(const HttpRequest& request) {
  // Named so that what works on the engine can be told from what waits.
  struct Named {
    Named() { platform::name_this_thread("engine job"); }
    ~Named() { platform::name_this_thread("engine pool"); }
  };
  const workers::Share share(workers::WhenNoneFree::wait);
  const Named named;
  return answer(request);
}

asio::awaitable<Response> answer_on_worker(HttpRequest request) {
  co_return answer_holding_share(request);
}

// Sends the response's bytes, then its file as it is read.
asio::awaitable<void> send_response(Connection& connection, const Response& response) {
  co_await write_all(connection, response.bytes);
  if (response.file.empty()) co_return;
  std::FILE* file = platform::open_read_stream(response.file);
  if (file == nullptr) co_return;
  std::vector<char> chunk(k_send_chunk);
  for (;;) {
    const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
    if (count == 0 || connection.timed_out) break;
    co_await write_all(connection, std::string_view(chunk.data(), count));
  }
  std::fclose(file);
}

// When a body of which `received` bytes have come since `started` must have sent more: a start,
// then a second for every `min_body_rate` bytes. A body that keeps up with that rate goes on for
// as long as it takes; one that falls behind it (a trickle, however long it declares to be) is
// closed.
Clock::time_point body_deadline(const DashboardLimits& limits, Clock::time_point started,
                                std::uint64_t received) {
  const std::uint64_t rate = std::max<std::uint64_t>(limits.min_body_rate, 1);
  const auto ahead = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::min<std::uint64_t>(received / rate, std::uint64_t{1} << 30) * 1000 +
      received % rate * 1000 / rate));
  return started + limits.body_timeout + ahead;
}

// While a request's answer is made: sets `gone` when the client closes the connection (or it
// fails), so that the work can stop. What the client sends meanwhile is dropped. Ends when the
// socket's reads are cancelled.
asio::awaitable<void> watch_for_hangup(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<std::atomic<bool>> gone) {
  std::array<char, 4096> sink{};
  for (;;) {
    std::error_code error;
    co_await connection->socket.async_read_some(asio::buffer(sink),
                                                asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      *gone = true;
      co_return;
    }
  }
}

// One request and its answer, then the connection is closed.
asio::awaitable<void> handle_connection(std::shared_ptr<Connection> connection) {
  Shared& shared = connection->shared;
  try {
    bool engine = false;
    bool send_continue = false;
    RequestReader reader(shared.limits, [&](const RequestHead& head) -> std::optional<Reply> {
      if (std::optional<Reply> refusal = screen_request(head, shared.port)) return refusal;
      engine = is_engine_path(head.path);
      send_continue = head.expect_continue;
      return std::nullopt;
    });
    std::optional<Clock::time_point> body_started;
    std::uint64_t body_received = 0;
    while (!reader.done()) {
      if (reader.reading_body()) {
        if (!body_started) body_started = Clock::now();
        connection->body_deadline = body_deadline(shared.limits, *body_started, body_received);
        connection->restart_body_clock();
      } else {
        connection->restart_head_clock();
      }
      const std::span<char> space = reader.free_space();
      std::error_code error;
      const std::size_t count = co_await connection->socket.async_read_some(
          asio::buffer(space.data(), space.size()),
          asio::redirect_error(asio::use_awaitable, error));
      if (connection->timed_out) break;
      if (body_started) body_received += count;
      reader.received(error ? 0 : count);
      if (send_continue && !reader.done()) {
        send_continue = false;
        co_await write_all(*connection, k_continue_response);
      }
    }
    if (!connection->timed_out) {
      ReadOutcome outcome = reader.take_outcome();
      if (auto* request = std::get_if<HttpRequest>(&outcome)) {
        // Admission once the body is all there: a slow upload holds no place of the engine's.
        std::optional<EnginePool::Ticket> ticket;
        if (engine) {
          ticket = shared.pool.admit(body_size(*request), engine);
          if (!ticket) {
            outcome =
                refusal_reply(503, "The dashboard is busy: try again in a moment", request->path);
          }
        }
        if (ticket) {
          const EngineJob job(shared);
          // The engine may take longer than the idle time: no deadline while it works.
          connection->set_deadline(Clock::time_point::max());
          auto gone = std::make_shared<std::atomic<bool>>(false);
          request->gone = gone;
          asio::co_spawn(connection->socket.get_executor(), watch_for_hangup(connection, gone),
                         asio::detached);
          Response response = co_await asio::co_spawn(
              shared.pool.executor(), answer_on_worker(std::move(*request)), asio::use_awaitable);
          std::error_code ignored;
          connection->socket.cancel(ignored);  // the watch ends
          outcome = Hangup{};                  // the upload is no longer needed
          ticket.reset();
          co_await send_response(*connection, response);
        } else if (!engine) {
          const Response response = answer(*request);
          outcome = Hangup{};
          co_await send_response(*connection, response);
        }
      }
      if (const auto* reply = std::get_if<Reply>(&outcome)) {
        co_await write_all(*connection, reply->bytes);
        if (reply->refusal) co_await drain(*connection);
      }
    }
  } catch (const std::exception&) {
    // A fault in one connection ends that connection only.
  }
  connection->close();
}

asio::awaitable<std::error_code> accept_loop(tcp::acceptor& acceptor,
                                             const std::atomic<bool>& stopping, Shared& shared) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer backoff(executor);
  for (;;) {
    // At the cap, new connections wait in the listen backlog until one of the open ones closes.
    while (shared.open_connections >= shared.limits.max_connections && !stopping) {
      backoff.expires_after(k_cap_poll);
      std::error_code ignored;
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::error_code error;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::any_io_executor(asio::make_strand(acceptor.get_executor())),
        asio::redirect_error(asio::use_awaitable, error));
    if (stopping) co_return std::error_code();
    if (error) {
      if (!is_transient_accept_error(error)) co_return error;
      backoff.expires_after(k_accept_backoff);
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), shared);
    const auto strand = connection->socket.get_executor();
    asio::co_spawn(strand, watchdog(connection), asio::detached);
    asio::co_spawn(strand, handle_connection(std::move(connection)), asio::detached);
  }
}

}  // namespace

std::string os_error_debug(const std::error_code& error) {
  const std::string message =
      is_system_error(error) ? platform::system_error_message(error.value()) : error.message();
  return "Os { code: " + std::to_string(error.value()) +
         ", kind: " + std::string(error_kind(condition_of(error))) +
         ", message: " + text::debug_quoted(message) + " }";
}

struct HttpServer::State {
  explicit State(const DashboardLimits& bounds)
      : limits(bounds), acceptor(context), acceptor_strand(asio::make_strand(context)) {}

  // Made once the port is known. Declared first so that it outlives the context: connections
  // still queued there when it is destroyed refer to it.
  std::unique_ptr<Shared> shared;
  DashboardLimits limits;
  asio::io_context context;
  tcp::acceptor acceptor;
  // The accept loop and the close that stops it run here, never at once on two threads.
  asio::strand<asio::io_context::executor_type> acceptor_strand;
  std::atomic<bool> stopping{false};
  std::optional<asio::signal_set> signals;
};

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() = default;

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(
    std::uint16_t port, const DashboardLimits& limits) {
  auto state = std::make_unique<State>(limits);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  std::error_code error;
  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error && platform::listeners_reuse_address()) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(k_backlog, error);
  if (error) return std::unexpected(os_error_debug(error));
  state->shared = std::make_unique<Shared>(limits, acceptor.local_endpoint(error).port());
  if (error) return std::unexpected(os_error_debug(error));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::uint16_t HttpServer::port() const {
  std::error_code ignored;
  return state_->acceptor.local_endpoint(ignored).port();
}

std::expected<void, std::string> HttpServer::run() {
  State& state = *state_;
  auto work = asio::make_work_guard(state.context);
  std::promise<std::error_code> ended;
  std::future<std::error_code> result = ended.get_future();
  asio::co_spawn(state.acceptor_strand, accept_loop(state.acceptor, state.stopping, *state.shared),
                 [&ended](std::exception_ptr failure, std::error_code error) {
                   if (failure) error = std::make_error_code(std::errc::not_enough_memory);
                   ended.set_value(error);
                 });

  std::vector<std::thread> workers;
  std::error_code error;
  try {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      workers.emplace_back([&state] { state.context.run(); });
    }
    error = result.get();
  } catch (const std::system_error& failure) {
    error = failure.code();
  }
  work.reset();
  state.context.stop();
  for (std::thread& worker : workers) worker.join();
  state.shared->pool.join();
  if (state.stopping || !error) return {};
  return std::unexpected(os_error_debug(error));
}

void HttpServer::stop_on_signals() {
  State& state = *state_;
  state.signals.emplace(state.context, SIGINT, SIGTERM);
  state.signals->async_wait([this](const std::error_code& error, int) {
    if (error) return;
    std::error_code ignored;
    state_->signals->clear(ignored);
    stop();
  });
}

void HttpServer::stop() {
  state_->stopping = true;
  asio::post(state_->acceptor_strand, [&state = *state_] {
    std::error_code ignored;
    state.acceptor.close(ignored);
  });
}

}  // namespace orvane::ui
