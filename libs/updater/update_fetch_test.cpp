// fetch_limited's limits with a fake web; the real client against a loopback server.
#include "updater/update_fetch.h"

#include <gtest/gtest.h>

#include "fake_fetcher.h"
#include "loopback_server.h"

namespace orvane::updater {
namespace {

using orvane::testing::FakeResponse;
using orvane::testing::FakeWeb;
using orvane::testing::http_response;
using orvane::testing::LoopbackConnection;
using orvane::testing::LoopbackServer;
using Kind = FetchFailure::Kind;

// Used where no redirect is expected, so the URL check plays no part in the result.
bool accept_all(std::string_view) {
  return true;
}

TEST(FetchLimited, LimitsTheDeclaredAndTheReceivedSize) {
  struct Case {
    const char* name;
    FakeResponse response;
    // Empty when the download must succeed.
    std::optional<Kind> failure;
    // Chunks handed over, counting one that is refused: with a limit of 10, "12345" is kept,
    // "678901" would make 11 bytes and is turned down, and the count is still 2.
    int chunks_read;
  };
  // The status cases sit on both edges of the 2xx range: 199 and 300 fail, 299 passes. A count of
  // 0 shows that the head alone, by its status or declared length, settled the matter before any
  // body was read.
  const Case cases[] = {
      {"exactly the limit", {200, 10, {"12345", "67890"}}, std::nullopt, 2},
      {"declared one byte over", {200, 11, {"12345", "678901"}}, Kind::declared_too_large, 0},
      {"undeclared, one byte over",
       {200, std::nullopt, {"12345", "678901"}},
       Kind::received_too_large,
       2},
      {"undeclared, exactly the limit", {200, std::nullopt, {"1234567890", ""}}, std::nullopt, 2},
      {"more than declared", {200, 5, {"12345", "678901"}}, Kind::received_too_large, 2},
      {"status 404", {404, 3, {"abc"}}, Kind::http_status, 0},
      {"status 199", {199, 3, {"abc"}}, Kind::http_status, 0},
      {"status 299", {299, 3, {"abc"}}, std::nullopt, 1},
      {"status 300", {300, 3, {"abc"}}, Kind::http_status, 0},
      {"broken body", {200, 3, {"ab"}, FetchEnd::read_error}, Kind::read_error, 1},
      {"no response", {200, 3, {"abc"}, FetchEnd::no_response}, Kind::no_response, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    web.responses["https://u/x"] = c.response;
    const auto body = fetch_limited(web.fetcher(), "https://u/x", 10, accept_all);
    EXPECT_EQ(web.chunks_delivered, c.chunks_read);
    if (c.failure) {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().kind, *c.failure);
    } else {
      ASSERT_TRUE(body.has_value());
      // The bound is 15 rather than 10 because a libstdc++ string has room for 15 characters
      // before it allocates at all.
      EXPECT_LE(body->capacity(), 15u);  // never grown far past the limit
    }
  }
}

TEST(StatusText, NamesTheStandardReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(299), "299");
}

// The real client.

struct Received {
  std::optional<FetchFailure> failure;
  // Empty after a failure and also for an empty body, so only `failure` tells the two apart.
  std::string body;
};

// Runs the real client through fetch_limited, so these tests cover the client's callbacks and the
// limits together. The default time-out is far longer than a loopback answer needs; the stalling
// tests pass a short one.
Received fetch_real(const std::string& url, std::uint64_t limit,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // Lets redirects stay on the loopback server, whose URLs carry a port, while plain http to any
  // other host is refused.
  const auto body = fetch_limited(curl_fetcher(timeout), url, limit, [](std::string_view u) {
    return u.starts_with("https://") || u.starts_with("http://127.0.0.1:");
  });
  if (!body) return {body.error(), {}};
  return {std::nullopt, *body};
}

// The limit passed below is 5, exactly the length of "hello", so each way of framing the body must
// also pass at the limit itself.
TEST(CurlFetcher, ReadsBodiesWithAndWithoutDeclaredLength) {
  LoopbackServer server;
  server.route("/declared", http_response(200, "OK", "hello"));
  // With neither a length nor chunked encoding, closing the connection is what marks the end of
  // the body.
  server.route("/undeclared", std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello"));
  // Each piece follows its size in hexadecimal: 3 for "hel", 2 for "lo", and 0 to end the body.
  // The framing must not reach the handler or count towards the limit.
  server.route("/chunked", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"));
  // The interim 100 must not be taken for the final head, or it would fail the 2xx check.
  server.route("/continue",
               std::string("HTTP/1.1 100 Continue\r\n\r\n") + http_response(200, "OK", "hello"));
  server.route("/empty", http_response(204, "No Content", ""));
  for (const char* path : {"/declared", "/undeclared", "/chunked", "/continue"}) {
    SCOPED_TRACE(path);
    const Received received = fetch_real(server.url(path), 5);
    EXPECT_FALSE(received.failure.has_value());
    EXPECT_EQ(received.body, "hello");
  }
  const Received empty = fetch_real(server.url("/empty"), 5);
  EXPECT_FALSE(empty.failure.has_value());
  EXPECT_EQ(empty.body, "");
}

TEST(CurlFetcher, ReportsStatusAndBrokenTransfers) {
  LoopbackServer server;
  server.route("/gone", http_response(404, "Whatever The Server Says", "missing"));
  // Promises 10 bytes and delivers 3, so the transfer ends seven bytes short after a good head.
  server.route("/short", std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
  // This route and "/silent" stall alike and differ only in whether a head was sent first, which
  // decides between read_error and no_response. The client's 500 ms run out long before the 10 s
  // stall does.
  server.route("/stall", [](LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    connection.stall(std::chrono::seconds(10));
  });
  server.route("/silent",
               [](LoopbackConnection& connection) { connection.stall(std::chrono::seconds(10)); });
  // Without a status line there is no response head, so this counts as no_response although bytes
  // arrived.
  server.route("/garbage", std::string("this is not http\r\n\r\n"));

  const Received gone = fetch_real(server.url("/gone"), 100);
  ASSERT_TRUE(gone.failure.has_value());
  EXPECT_EQ(gone.failure->kind, Kind::http_status);
  EXPECT_EQ(gone.failure->status, 404);

  EXPECT_EQ(fetch_real(server.url("/short"), 100).failure->kind, Kind::read_error);
  EXPECT_EQ(fetch_real(server.url("/stall"), 100, std::chrono::milliseconds(500)).failure->kind,
            Kind::read_error);
  EXPECT_EQ(fetch_real(server.url("/silent"), 100, std::chrono::milliseconds(500)).failure->kind,
            Kind::no_response);
  EXPECT_EQ(fetch_real(server.url("/garbage"), 100).failure->kind, Kind::no_response);

  // The server is destroyed when the lambda returns, which leaves a port number that nothing is
  // expected to listen on.
  const std::uint16_t closed_port = [] {
    LoopbackServer gone_server;
    return gone_server.port();
  }();
  EXPECT_EQ(fetch_real("http://127.0.0.1:" + std::to_string(closed_port) + "/x", 100).failure->kind,
            Kind::no_response);
}

TEST(CurlFetcher, FollowsOnlyAcceptedRedirects) {
  LoopbackServer server;
  // The client makes this absolute before asking, so the URL check sees the loopback address and
  // port and not just "/target".
  server.route("/relative", http_response(302, "Found", "", "Location: /target\r\n"));
  server.route("/absolute",
               http_response(301, "Moved", "", "Location: " + server.url("/target") + "\r\n"));
  server.route("/insecure",
               http_response(302, "Found", "", "Location: http://updates.example/x\r\n"));
  // With no Location there is nowhere to go, so the 302 itself is the final response and fails the
  // 2xx check.
  server.route("/no-location", http_response(302, "Found", ""));
  server.route("/loop", http_response(302, "Found", "", "Location: /loop\r\n"));
  server.route("/target", http_response(200, "OK", "moved here"));

  EXPECT_EQ(fetch_real(server.url("/relative"), 100).body, "moved here");
  EXPECT_EQ(fetch_real(server.url("/absolute"), 100).body, "moved here");

  const Received insecure = fetch_real(server.url("/insecure"), 100);
  ASSERT_TRUE(insecure.failure.has_value());
  EXPECT_EQ(insecure.failure->kind, Kind::refused_redirect);
  EXPECT_EQ(insecure.failure->url, "http://updates.example/x");
  // One request each from "/relative" and "/absolute".
  EXPECT_EQ(server.requests("/target"), 2);

  const Received no_location = fetch_real(server.url("/no-location"), 100);
  ASSERT_TRUE(no_location.failure.has_value());
  EXPECT_EQ(no_location.failure->kind, Kind::http_status);
  EXPECT_EQ(no_location.failure->status, 302);

  const Received loop = fetch_real(server.url("/loop"), 100);
  ASSERT_TRUE(loop.failure.has_value());
  EXPECT_EQ(loop.failure->kind, Kind::http_status);
  // The first request plus 10 followed redirects make 11. The next 302 is then treated as the
  // final response, hence http_status above.
  EXPECT_EQ(server.requests("/loop"), 11);
}

TEST(UrlOrigin, ReadsSchemeAndHostAsTheClientDoes) {
  // User info, port, path, query and fragment stay out of the host, but its letter case is kept,
  // so code that compares hosts must ignore case.
  const auto origin = parse_url_origin("HTTP://user:pw@LocalHost:8080/x?y#z");
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->host, "LocalHost");
  // In the short IPv4 form the last number fills all remaining bytes, so 127.1 is the loopback
  // address and a comparison of the raw text would miss it.
  EXPECT_EQ(parse_url_origin("http://127.1/")->host, "127.0.0.1");
  EXPECT_FALSE(parse_url_origin("not a url").has_value());
}

}  // namespace
}  // namespace orvane::updater
