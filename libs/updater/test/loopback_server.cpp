/*
 * Serves canned or scripted HTTP responses to the updater's tests over real sockets. One thread
 * accepts connections and gives each its own thread, which reads the request head, looks up the
 * path and lets the responder write the answer. A single mutex guards the routes, the counters,
 * the list of threads and the stop flag. Stopping sets the flag and wakes all waiters, so the
 * destructor can join every thread without waiting out a stall.
 */
#include "loopback_server.h"

#include <stdexcept>

#include "platform/platform.h"

namespace orvane::testing {

// asio::write keeps going until all bytes are written or an error occurs, so true means the whole
// piece was handed to the socket.
bool LoopbackConnection::send(std::string_view bytes) {
  asio::error_code error;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

// Produces large bodies without holding them in memory: 150000 bytes go out as 65536, 65536 and
// 18928. Stops at the first failed send.
bool LoopbackConnection::send_zeros(std::uint64_t count) {
  const std::string zeros(1 << 16, '\0');
  while (count > 0) {
    const std::size_t piece = count < zeros.size() ? static_cast<std::size_t>(count) : zeros.size();
    if (!send(std::string_view(zeros).substr(0, piece))) return false;
    count -= piece;
  }
  return true;
}

// The extra headers are inserted as they are, so each must bring its own line ending, or it would
// run into the Connection header.
std::string http_response(int status, std::string_view reason, std::string_view body,
                          std::string_view extra_headers) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += extra_headers;
  response += "Connection: close\r\n\r\n";
  response += body;
  return response;
}

LoopbackServer::LoopbackServer(std::uint16_t port) {
  // Kept as a member because connections hold it by reference while their threads run.
  wait_ = [this](std::chrono::milliseconds limit) { return wait_for_stop(limit); };
  const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), port);
  asio::error_code error;
  // Each step runs only if the earlier ones succeeded, so the first error is the one reported.
  // Address reuse must be set before bind to have an effect.
  listener_.open(address.protocol(), error);
  if (!error && platform::listeners_reuse_address()) {
    listener_.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) listener_.bind(address, error);
  if (!error) listener_.listen(16, error);
  // Accepting without blocking lets the acceptor look for the stop request between tries.
  if (!error) listener_.non_blocking(true, error);
  if (error) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             error.message());
  }
  // Read back from the socket, since port 0 lets the system choose the number.
  port_ = listener_.local_endpoint().port();
  // Started last, when everything the loop uses is ready. If the constructor throws earlier, there
  // is no running thread to join.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing it and going to
    // sleep. The lock is released before the joins because the threads need it to finish.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  // The acceptor goes first: it alone adds to `connections_`, so the list is final when the loop
  // below walks it.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
}

void LoopbackServer::route(const std::string& path, Responder responder) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(responder);
}

void LoopbackServer::route(const std::string& path, std::string response) {
  route(path, [response = std::move(response)](LoopbackConnection& connection) {
    connection.send(response);
  });
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Looking up an unseen path inserts a zero, which is why this is not const. Paths without a route
// are counted too.
int LoopbackServer::requests(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return counts_[path];
}

// Returns true once a stop is requested and false when the time runs out. A limit of zero just
// polls the flag.
bool LoopbackServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, limit, [this] { return stop_; });
}

void LoopbackServer::accept_loop() {
  while (!wait_for_stop(std::chrono::milliseconds(0))) {
    asio::ip::tcp::socket socket(context_);
    asio::error_code error;
    listener_.accept(socket, error);
    if (error) {
      // With no client waiting, accept fails at once; the pause avoids a busy loop, yet a stop
      // request ends it early.
      std::ignore = wait_for_stop(std::chrono::milliseconds(20));
      continue;
    }
    // Windows hands the listener's non-blocking mode on to the accepted socket.
    socket.non_blocking(false, error);
    const std::lock_guard lock(mutex_);
    // The thread owns its socket, and the lambda is mutable so that serve() can change it.
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(socket); });
  }
}

void LoopbackServer::serve(asio::ip::tcp::socket& socket) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head, or about 64 KB. If the client closes early,
  // whatever arrived is used.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    asio::error_code error;
    const std::size_t got = socket.read_some(asio::buffer(buffer), error);
    if (error || got == 0) break;
    head.append(buffer, got);
  }
  // "GET /path?query HTTP/1.1"
  std::string path;
  const std::size_t space = head.find(' ');
  if (space != std::string::npos) {
    // For `GET /a?x=1 HTTP/1.1` the first space is at 3 and the question mark at 6, so two
    // characters are taken: `/a`. Without a space the path stays empty.
    path = head.substr(space + 1, head.find_first_of(" ?", space + 1) - space - 1);
  }
  Responder responder;
  {
    const std::lock_guard lock(mutex_);
    ++counts_[path];
    // Copies the responder so that it runs without the lock; a stalling responder takes the same
    // mutex in wait_for_stop() and would deadlock otherwise.
    if (const auto it = routes_.find(path); it != routes_.end()) responder = it->second;
  }
  LoopbackConnection connection(socket, wait_);
  if (responder) {
    responder(connection);
  } else {
    connection.send(http_response(404, "Not Found", "no such path"));
  }
  asio::error_code ignored;
  // Tells the client that no more data follows. Errors are ignored because the client may already
  // have gone.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace orvane::testing
