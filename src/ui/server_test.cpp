#include "ui/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "test_client.h"
#include "testsupport.h"
#include "ui/http.h"
#include "ui/routes.h"

namespace orvane::ui {
namespace {

using nlohmann::json;
using orvane::testing::TempDir;
using orvane::testing::text_pdf;
using testing::entries;
using testing::exchange;
using testing::loopback;
using testing::parse_response;
using testing::post;
using testing::ScopedTmpdir;

// A server in this process on a free port, with its own temporary directory.
class Server {
 public:
  explicit Server(const DashboardLimits& limits = {}) {
    auto bound = HttpServer::bind(0, limits);
    if (!bound) throw std::runtime_error(bound.error());
    server_ = std::move(*bound);
    running_ = std::async(std::launch::async, [this] { return server_->run(); });
  }
  ~Server() {
    server_->stop();
    EXPECT_TRUE(running_.get().has_value());
  }
  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  [[nodiscard]] const std::filesystem::path& tmp() const { return tmp_.path(); }

 private:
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
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\n", page},
      {"GET /?tab=1 HTTP/1.1\r\nHost: x\r\n\r\n", page},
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
    EXPECT_EQ(exchange(server.port(), c.request), c.expected);
  }
}

TEST(Server, ClosesWithoutAnswerWhenTheHeadNeverEnds) {
  Server server;
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\nHost: x\n\n", true), "");
  EXPECT_EQ(exchange(server.port(), "", true), "");
}

TEST(Server, ServesALongHeadAndRefusesAnOversizeOne) {
  Server server;
  const std::string filler = "X-Filler: " + std::string(100 * 1024, 'f') + "\r\n";
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n" + filler + "\r\n"),
            http_response(200, "text/html; charset=utf-8", dashboard_page()));

  std::string huge = "POST /api/info HTTP/1.1\r\n";
  while (huge.size() < 1536 * 1024) huge += filler;
  const auto refused = parse_response(exchange(server.port(), huge + "\r\n"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  EXPECT_EQ(refused->body, R"({"error":"Request head larger than 1048576 bytes"})");
}

TEST(Server, RefusesAnOversizeBodyBeforeReadingIt) {
  DashboardLimits limits;
  limits.max_body_bytes = 4096;
  Server server(limits);
  const auto refused = parse_response(exchange(
      server.port(),
      "POST /api/compress HTTP/1.1\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'x')));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"Request body larger than 4096 bytes"})");
  EXPECT_TRUE(entries(server.tmp()).empty());
}

TEST(Server, RoutesAPartialBodyWhenThePeerClosesEarly) {
  Server server;
  std::string pdf = text_pdf({"partial"});
  pdf += std::string(4000 - pdf.size(), '\n');  // white space after the end marker
  const std::string head = "POST /api/info HTTP/1.1\r\nContent-Length: 10000\r\n\r\n";
  const auto response = parse_response(exchange(server.port(), head + pdf, true));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(json::parse(response->body).value("file_size_bytes", 0), 4000) << response->body;
}

TEST(Server, ClosesIdleConnectionsWithoutBlockingOthers) {
  DashboardLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(300);
  Server server(limits);
  asio::io_context context;
  asio::ip::tcp::socket silent(context), halfway(context);
  silent.connect(loopback(server.port()));
  halfway.connect(loopback(server.port()));
  asio::write(halfway,
              asio::buffer(std::string("POST /api/info HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc")));

  // Others are served meanwhile.
  EXPECT_EQ(exchange(server.port(), "GET /x HTTP/1.1\r\n\r\n"), not_found_response());

  const auto start = std::chrono::steady_clock::now();
  for (asio::ip::tcp::socket* socket : {&silent, &halfway}) {
    char byte = 0;
    std::error_code error;
    EXPECT_EQ(socket->read_some(asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(entries(server.tmp()).empty());
}

// An answer less what differs from call to call: the elapsed time and the temporary file's name.
json stable(const std::string& body) {
  json answer = json::parse(body);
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
    expected.push_back(stable(parse_response(route_request({"POST", route, pdf}))->body));
  }
  std::vector<std::future<std::string>> answers;
  for (int i = 1; i <= k_uploads; ++i) {
    answers.push_back(std::async(std::launch::async, [&server, &upload, i] {
      const auto [route, pdf] = upload(i);
      return exchange(server.port(), post(route, pdf));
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

TEST(Server, BindFailureIsTheOperatingSystemError) {
  Server first;
  const auto second = HttpServer::bind(first.port(), {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" })");
}

}  // namespace
}  // namespace orvane::ui
