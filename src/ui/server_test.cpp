#include "ui/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "test_client.h"
#include "testsupport.h"
#include "ui/engine_pool.h"
#include "ui/http.h"
#include "ui/routes.h"

namespace orvane::ui {
namespace {

using nlohmann::json;
using orvane::testing::TempDir;
using orvane::testing::text_pdf;
using testing::addressed;
using testing::entries;
using testing::exchange;
using testing::host_header;
using testing::loopback;
using testing::parse_response;
using testing::post;
using testing::ScopedTmpdir;

// A server in this process on a free port, with its own temporary directory.
class Server {
 public:
  explicit Server(const DashboardLimits& limits = {}) {
    // Binding comes before the thread starts, so port() is valid once the constructor returns and
    // a test may connect at once: the backlog holds the connection until run() accepts it.
    auto bound = HttpServer::bind(0, limits);
    // A throw here skips ~Server(), which would otherwise call stop() through a null server_.
    if (!bound) throw std::runtime_error(bound.error());
    server_ = std::move(*bound);
    running_ = std::async(std::launch::async, [this] { return server_->run(); });
  }
  ~Server() {
    // stop() must precede get(), which waits for run() to return. An accept error during the test
    // surfaces here as a failed expectation.
    server_->stop();
    EXPECT_TRUE(running_.get().has_value());
  }
  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  [[nodiscard]] const std::filesystem::path& tmp() const { return tmp_.path(); }

 private:
  // The order of the members matters. tmp_ must exist before scoped_ takes its path, and on
  // destruction running_ goes before server_, which its task uses.
  TempDir tmp_;
  ScopedTmpdir scoped_{tmp_.path()};
  std::unique_ptr<HttpServer> server_;
  std::future<std::expected<void, std::string>> running_;
};

TEST(Server, AnswersByteForByteAndCloses) {
  Server server;
  const std::string page = http_response(200, "text/html; charset=utf-8", dashboard_page());
  struct Case {
    std::string request;
    std::string expected;
  };
  // The page is expected for GET and POST, with a query, in lower case and even without a version.
  // The API is stricter: a lower-case post, a GET and a trailing slash each get the not-found
  // answer.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\n", page},
      {"GET /?tab=1 HTTP/1.1\r\nAccept: */*\r\n\r\n", page},
      {"get /index.html\r\n\r\n", page},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", page},
      {"GET /nowhere HTTP/1.1\r\n\r\n", not_found_response()},
      {"post /api/info HTTP/1.1\r\nContent-Length: 0\r\n\r\n", not_found_response()},
      {"GET /api/compress HTTP/1.1\r\n\r\n", not_found_response()},
      {"POST /api/info/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", not_found_response()},
      {"GET\r\n\r\n", bad_request_response()},
      {"\r\n\r\n", bad_request_response()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(exchange(server.port(), addressed(server.port(), c.request)), c.expected);
  }
}

TEST(Server, ClosesWithoutAnswerWhenTheHeadNeverEnds) {
  Server server;
  // Bare line feeds do not make the CRLF blank line that ends a head, so this counts as
  // unfinished, just like sending nothing.
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\nHost: x\n\n", true), "");
  EXPECT_EQ(exchange(server.port(), "", true), "");
}

TEST(Server, ServesALongHeadAndRefusesAnOversizeOne) {
  Server server;
  const std::string filler = "X-Filler: " + std::string(100 * 1024, 'f') + "\r\n";
  EXPECT_EQ(
      exchange(server.port(), "GET / HTTP/1.1\r\n" + host_header(server.port()) + filler + "\r\n"),
      http_response(200, "text/html; charset=utf-8", dashboard_page()));

  // Each filler line is 102412 bytes, so the loop stops after 16 of them at 1638617 bytes, well
  // past the limit. There is no Host line, so getting 431 rather than 421 also shows that size is
  // judged before the address.
  std::string huge = "POST /api/info HTTP/1.1\r\n";
  while (huge.size() < 1536 * 1024) huge += filler;
  const auto refused = parse_response(exchange(server.port(), huge + "\r\n"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  EXPECT_EQ(refused->body, R"({"error":"Request head larger than 1048576 bytes"})");
}

TEST(Server, RefusesAnOversizeBodyBeforeReadingIt) {
  DashboardLimits limits;
  // The request below declares 4097 bytes, one over this limit and so the smallest length that
  // must be refused.
  limits.max_body_bytes = 4096;
  Server server(limits);
  const auto refused = parse_response(exchange(
      server.port(),
      addressed(server.port(), "POST /api/compress HTTP/1.1\r\nContent-Length: 4097\r\n\r\n" +
                                   std::string(4097, 'x'))));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"Request body larger than 4096 bytes"})");
  EXPECT_TRUE(entries(server.tmp()).empty());
}

TEST(Server, RoutesAPartialBodyWhenThePeerClosesEarly) {
  Server server;
  std::string pdf = text_pdf({"partial"});
  // Pads the upload to exactly 4000 bytes, the size checked below. The subtraction is unsigned, so
  // text_pdf() must not give more than 4000 bytes here.
  pdf += std::string(4000 - pdf.size(), '\n');  // white space after the end marker
  const std::string head = "POST /api/info HTTP/1.1\r\nContent-Length: 10000\r\n\r\n";
  const auto response =
      parse_response(exchange(server.port(), addressed(server.port(), head + pdf), true));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The head promised 10000 bytes; the answer must report the 4000 that arrived.
  EXPECT_EQ(json::parse(response->body).value("file_size_bytes", 0), 4000) << response->body;
}

TEST(Server, ClosesIdleConnectionsWithoutBlockingOthers) {
  DashboardLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(300);
  Server server(limits);
  asio::io_context context;
  // One connection never sends a head and the other stops after 3 of 9 body bytes, so the idle
  // limit is tested in both stages.
  asio::ip::tcp::socket silent(context), halfway(context);
  silent.connect(loopback(server.port()));
  halfway.connect(loopback(server.port()));
  asio::write(halfway,
              asio::buffer(addressed(server.port(),
                                     "POST /api/info HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc")));

  // Others are served meanwhile.
  EXPECT_EQ(exchange(server.port(), addressed(server.port(), "GET /x HTTP/1.1\r\n\r\n")),
            not_found_response());

  const auto start = std::chrono::steady_clock::now();
  for (asio::ip::tcp::socket* socket : {&silent, &halfway}) {
    char byte = 0;
    std::error_code error;
    // Blocks until the server closes. Zero bytes with eof means an orderly close without any
    // answer, not a reset.
    EXPECT_EQ(socket->read_some(asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
  }
  // Both idle periods run side by side, so the second read should add almost nothing to the first
  // 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// An answer less what differs from call to call: the elapsed time and the temporary file's name.
json stable(const std::string& body) {
  json answer = json::parse(body);
  // Erasing an absent key does nothing, so an error answer passes through as well.
  answer.erase("elapsed_ms");
  answer.erase("file_name");
  return answer;
}

TEST(Server, OverlappingUploadsEachGetTheirOwnAnswer) {
  Server server;
  constexpr int k_uploads = 32;
  const std::vector<std::string> routes = {"/api/info", "/api/extract", "/api/compress"};
  const auto upload = [&](int i) {
    std::vector<std::string> pages;
    for (int page = 1; page <= i; ++page) pages.push_back("upload " + std::to_string(i));
    return std::pair{routes[i % routes.size()], text_pdf(pages)};
  };
  // What each upload gets when it is alone.
  std::vector<json> expected;
  for (int i = 1; i <= k_uploads; ++i) {
    const auto [route, pdf] = upload(i);
    expected.push_back(stable(
        parse_response(whole_response(route_request(HttpRequest{"POST", route, pdf, {}})))->body));
  }
  std::vector<std::future<std::string>> answers;
  for (int i = 1; i <= k_uploads; ++i) {
    answers.push_back(std::async(std::launch::async, [&server, &upload, i] {
      const auto [route, pdf] = upload(i);
      return exchange(server.port(), post(server.port(), route, pdf));
    }));
  }
  for (int i = 1; i <= k_uploads; ++i) {
    SCOPED_TRACE(i);
    const auto response = parse_response(answers[i - 1].get());
    ASSERT_TRUE(response);
    EXPECT_EQ(stable(response->body), expected[i - 1]) << response->body;
    if (i % routes.size() == 0) {  // an info answer
      EXPECT_EQ(json::parse(response->body).value("total_pages", 0), i);
    }
  }
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// The value of header `name` in a parsed response, or nullopt.
std::optional<std::string> header(const testing::ParsedResponse& response,
                                  const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    // The match is case-sensitive, and the first of several equal names wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

TEST(Server, AnswersOnlyRequestsForItsOwnAddressFromItsOwnPage) {
  Server server;
  const std::string port = std::to_string(server.port());
  // The neighbouring port, except that 65535 wraps to 1 to stay within the port range.
  const std::string other_port = std::to_string(server.port() == 65535 ? 1 : server.port() + 1);
  const std::string pdf = text_pdf({"origin"});
  struct Case {
    std::string name;
    std::string headers;  // header lines, each ending in CRLF
    int status_on_page;
    int status_on_api;
  };
  // A missing, repeated or wrong Host gives 421 and a wrong Origin gives 403, for the page as much
  // as for the API. A missing Origin is accepted.
  const std::vector<Case> cases = {
      {"numeric address", "Host: 127.0.0.1:" + port + "\r\n", 200, 200},
      {"localhost in any case", "Host: LocalHost:" + port + "\r\n", 200, 200},
      {"own origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
       200, 200},
      {"own origin by name",
       "Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", 200, 200},
      {"no Host", "", 421, 421},
      {"rebound name", "Host: attacker.example:" + port + "\r\n", 421, 421},
      {"other port", "Host: 127.0.0.1:" + other_port + "\r\n", 421, 421},
      {"no port", "Host: 127.0.0.1\r\n", 421, 421},
      {"two Hosts", "Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n", 421, 421},
      {"foreign origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://attacker.example\r\n",
       403, 403},
      {"opaque origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", 403, 403},
      {"own host on another port",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + other_port + "\r\n", 403, 403},
      {"https is another origin",
       "Host: 127.0.0.1:" + port + "\r\nOrigin: https://127.0.0.1:" + port + "\r\n", 403, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page =
        parse_response(exchange(server.port(), "GET / HTTP/1.1\r\n" + c.headers + "\r\n"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status_on_page);
    // Without this header a browser keeps the answer from scripts of other origins, so it must be
    // absent even on success.
    EXPECT_FALSE(header(*page, "Access-Control-Allow-Origin"));

    const auto api = parse_response(exchange(
        server.port(), "POST /api/info HTTP/1.1\r\n" + c.headers +
                           "Content-Length: " + std::to_string(pdf.size()) + "\r\n\r\n" + pdf));
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, c.status_on_api);
    EXPECT_FALSE(header(*api, "Access-Control-Allow-Origin"));
    EXPECT_EQ(header(*api, "Content-Type"), "application/json");
    const json answer = json::parse(api->body);
    // The error key must be there exactly when the request was refused.
    EXPECT_EQ(answer.contains("error"), c.status_on_api != 200) << api->body;
  }
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// Sends `head`, then reads exactly the interim 100 answer (the request was admitted).
void expect_continue(asio::ip::tcp::socket& socket, const std::string& head) {
  asio::write(socket, asio::buffer(head));
  std::string interim(k_continue_response.size(), '\0');
  // Takes only as many bytes as the interim answer has, leaving the final answer in the socket for
  // read_to_end(). If the server closes early, this throws and the test fails.
  asio::read(socket, asio::buffer(interim));
  EXPECT_EQ(interim, k_continue_response);
}

// Collects bytes until the server closes the connection. Any other error ends the loop too and
// gives what came so far, so callers must check the content.
std::string read_to_end(asio::ip::tcp::socket& socket) {
  std::string response;
  std::error_code error;
  char buffer[65536];
  while (!error) response.append(buffer, socket.read_some(asio::buffer(buffer), error));
  return response;
}

// Admission comes when the body is complete: uploads still arriving, however many and however
// slow, hold no place of the engine's, so complete requests are answered meanwhile.
TEST(Server, UploadsStillArrivingHoldNoEnginePlace) {
  DashboardLimits limits;
  limits.engine_workers = 1;
  limits.max_waiting = 0;
  limits.max_body_in_memory = 0;  // every body on disk, as a large upload's is
  Server server(limits);
  const std::uint16_t port = server.port();
  const std::string pdf = text_pdf({"admitted"});

  asio::io_context context;
  std::vector<asio::ip::tcp::socket> slow;
  for (int i = 0; i < 4; ++i) {
    slow.emplace_back(context).connect(loopback(port));
    expect_continue(slow.back(), "POST /api/extract HTTP/1.1\r\n" + host_header(port) +
                                     "Expect: 100-continue\r\nContent-Length: " +
                                     std::to_string(pdf.size()) + "\r\n\r\n");
    asio::write(slow.back(), asio::buffer(pdf.data(), pdf.size() / 2));
  }
  for (int i = 0; i < 2; ++i) {
    const auto info = parse_response(testing::exchange(port, post(port, "/api/info", pdf)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200) << info->body;
    EXPECT_EQ(json::parse(info->body).value("total_pages", 0), 1) << info->body;
  }
  for (asio::ip::tcp::socket& socket : slow) {
    asio::write(socket, asio::buffer(pdf.data() + pdf.size() / 2, pdf.size() - pdf.size() / 2));
    const auto done = parse_response(read_to_end(socket));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
  }
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// A body that keeps trickling in is closed once it falls behind the lowest rate, though it is
// never idle, however long it declares to be.
TEST(Server, ClosesABodyThatFallsBehind) {
  DashboardLimits limits;
  limits.body_timeout = std::chrono::milliseconds(500);
  limits.idle_timeout = std::chrono::seconds(20);
  Server server(limits);
  asio::io_context context;
  asio::ip::tcp::socket trickle(context);
  trickle.connect(loopback(server.port()));
  asio::write(trickle, asio::buffer("POST /api/info HTTP/1.1\r\n" + host_header(server.port()) +
                                    "Content-Length: 100000000\r\n\r\n"));
  const auto started = std::chrono::steady_clock::now();
  std::error_code error;
  while (!error && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    asio::write(trickle, asio::buffer("x", 1), error);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(error) << "still open after 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// A client that goes away while its tables are being found stops that work: the only engine
// place is free again at once, not when the document's budget runs out.
TEST(Server, WorkStopsWhenItsClientGoesAway) {
  DashboardLimits limits;
  limits.engine_workers = 1;
  limits.max_waiting = 0;
  Server server(limits);
  const std::uint16_t port = server.port();
  const std::string slow =
      orvane::testing::read_file(orvane::testing::testdata("hostile/silent-fan-out.pdf"));
  {
    asio::io_context context;
    asio::ip::tcp::socket client(context);
    client.connect(loopback(port));
    asio::write(client, asio::buffer(post(port, "/api/tables/slow", slow)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // at work
  }
  const std::string pdf = text_pdf({"next"});
  const auto gone = std::chrono::steady_clock::now();
  std::optional<testing::ParsedResponse> next;
  do {
    next = parse_response(testing::exchange(port, post(port, "/api/info", pdf)));
  } while (next && next->status == 503 &&
           std::chrono::steady_clock::now() - gone < std::chrono::seconds(5));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200) << next->body;
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(3));
}

TEST(EnginePool, AdmitsWithinItsBoundsAndAlwaysARequestAlone) {
  EnginePool pool({1, 1, 1000});
  auto alone = pool.admit(5000, true);
  EXPECT_TRUE(alone) << "a request alone, however large";
  alone.reset();
  auto running = pool.admit(400, true);
  auto waiting = pool.admit(400, true);
  ASSERT_TRUE(running && waiting);
  EXPECT_FALSE(pool.admit(0, true)) << "beyond the workers and the waiting places";
  EXPECT_FALSE(pool.admit(300, false)) << "beyond the bytes";
  EXPECT_TRUE(pool.admit(200, false)) << "not engine work, within the bytes";
  waiting.reset();
  EXPECT_TRUE(pool.admit(0, true));
}

TEST(Server, ContinuesAtOnceOnlyWhenTheRequestMayGoOn) {
  Server server;
  const std::uint16_t port = server.port();
  const std::string pdf = text_pdf({"continue"});
  // The capital C differs from the other tests on purpose of coverage: the value must match in any
  // case. The text ends the head, so other headers go before it.
  const std::string expect =
      "Expect: 100-Continue\r\nContent-Length: " + std::to_string(pdf.size()) + "\r\n\r\n";

  asio::io_context context;
  asio::ip::tcp::socket admitted(context);
  admitted.connect(loopback(port));
  expect_continue(admitted, "POST /api/info HTTP/1.1\r\n" + host_header(port) + expect);
  asio::write(admitted, asio::buffer(pdf));
  const auto answer = parse_response(read_to_end(admitted));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(answer->body).value("total_pages", 0), 1) << answer->body;

  // A refused request gets its refusal and no invitation to send the body.
  asio::ip::tcp::socket refused(context);
  refused.connect(loopback(port));
  asio::write(refused, asio::buffer("POST /api/info HTTP/1.1\r\n" + host_header(port) +
                                    "Origin: https://attacker.example\r\n" + expect));
  // The body is never sent, so reaching the end shows that the server closes without waiting for
  // it.
  const std::string bytes = read_to_end(refused);
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 403 Forbidden\r\n")) << bytes;

  // curl waits up to its expect100 time-out for the interim answer: it gets it at once.
  const auto file = server.tmp().parent_path() / "continue.pdf";
  orvane::testing::write_file(file, pdf);
  const auto started = std::chrono::steady_clock::now();
  const auto curl = orvane::testing::run_process(
      {"/usr/bin/curl", "-sS", "--max-time", "60", "--expect100-timeout", "30", "-H",
       "Expect: 100-continue", "--data-binary", "@" + orvane::testing::host_path(file),
       "http://127.0.0.1:" + std::to_string(port) + "/api/info"});
  std::filesystem::remove(file);
  EXPECT_EQ(curl.status, 0) << curl.err;
  EXPECT_EQ(json::parse(curl.out).value("total_pages", 0), 1) << curl.out;
  // Without the interim answer curl would wait 30 s before sending, so 20 s tells the two cases
  // apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(Server, ClosesAConnectionWhoseHeadTakesTooLong) {
  DashboardLimits limits;
  // The idle limit is far longer than the test allows, so only the head limit can close this
  // connection in time.
  limits.head_timeout = std::chrono::milliseconds(500);
  limits.idle_timeout = std::chrono::seconds(20);
  Server server(limits);
  asio::io_context context;
  asio::ip::tcp::socket trickle(context);
  trickle.connect(loopback(server.port()));
  asio::write(trickle, asio::buffer(addressed(server.port(), "GET / HTTP/1.1\r\n")));
  // One byte of a header every 100 ms: never idle, never done.
  const auto started = std::chrono::steady_clock::now();
  std::error_code error;
  while (!error && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    // A write just after the server closes can still succeed, so the error may show only on a
    // later round; the 5 s bound below leaves room for that.
    asio::write(trickle, asio::buffer("X", 1), error);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(error) << "still open after 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(exchange(server.port(), addressed(server.port(), "GET /x HTTP/1.1\r\n\r\n")),
            not_found_response());
}

TEST(Server, ConnectionsBeyondTheCapWaitForAFreePlace) {
  DashboardLimits limits;
  limits.max_connections = 2;
  Server server(limits);
  asio::io_context context;
  asio::ip::tcp::socket first(context), second(context);
  first.connect(loopback(server.port()));
  second.connect(loopback(server.port()));
  // connect() succeeds from the backlog alone, so the pause lets the server accept both before the
  // third arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both accepted
  auto third = std::async(std::launch::async, [&server] {
    return exchange(server.port(), addressed(server.port(), "GET /x HTTP/1.1\r\n\r\n"));
  });
  // A time-out is the wanted result: the third client is connected or queued but gets no answer
  // while both places are taken.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  first.close();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(third.get(), not_found_response());
}

TEST(Server, BindFailureIsTheOperatingSystemError) {
  Server first;
  const auto second = HttpServer::bind(first.port(), {});
  ASSERT_FALSE(second);
  if (orvane::testing::posix_files()) {
    EXPECT_EQ(second.error(),
              R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" })");
  } else {  // Winsock's WSAEADDRINUSE, and Windows' own words for it
    // Only the start is compared, since the wording of the message depends on the system's
    // language.
    EXPECT_TRUE(second.error().starts_with("Os { code: 10048, kind: AddrInUse, message: \""))
        << second.error();
    EXPECT_EQ(second.error().find("Unknown error"), std::string::npos) << second.error();
  }
}

}  // namespace
}  // namespace orvane::ui
