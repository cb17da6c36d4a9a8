// The HTTP(S) client of the updater, behind a small interface that tests replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::updater {

// Receives one GET response as it arrives. Returning false from any call stops the transfer.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The server redirects to `url` (absolute); true follows it.
  virtual bool accept_redirect(const std::string& url) = 0;
  // The final response's status and declared body length, before any byte of the body.
  virtual bool on_head(long status, std::optional<std::uint64_t> content_length) = 0;
  // The next piece of the body.
  virtual bool on_chunk(std::string_view chunk) = 0;
};

enum class FetchEnd {
  complete,     // the whole body was delivered
  stopped,      // the handler stopped the transfer
  no_response,  // connection, TLS or time-out failure before a response head arrived
  read_error,   // the body broke off (or timed out) after the head
};

// Sends a GET request without extra headers to `url` and feeds the response to the handler.
using HttpFetcher = std::function<FetchEnd(const std::string& url, ResponseHandler& handler)>;

// The libcurl client: http and https only, TLS peers verified, redirects handed to the handler
// one by one (at most 10), loopback addresses never sent through a proxy, and `timeout` bounding
// each request including its body. Safe to call from several threads.
[[nodiscard]] HttpFetcher curl_fetcher(
    std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Why a limited download failed.
struct FetchFailure {
  enum class Kind {
    refused_redirect,
    no_response,
    http_status,
    declared_too_large,
    received_too_large,
    read_error
  };
  Kind kind;
  long status = 0;  // http_status
  std::string url;  // refused_redirect: where the server pointed
};

// GETs `url` into memory through `fetch`: redirects only to URLs that `accept_url` accepts, a
// 2xx status, and at most `max_bytes`, checked against the declared length before the body is
// read and again before each chunk is appended. The buffer never grows beyond `max_bytes`.
[[nodiscard]] std::expected<std::string, FetchFailure> fetch_limited(
    const HttpFetcher& fetch, const std::string& url, std::uint64_t max_bytes,
    const std::function<bool(std::string_view)>& accept_url);

// The scheme and host of `url` as the client reads them (the host of an IPv4 address in its
// dotted form), or nullopt when the client cannot parse it.
struct UrlOrigin {
  std::string scheme;
  std::string host;
};
[[nodiscard]] std::optional<UrlOrigin> parse_url_origin(const std::string& url);

// The status code with its standard reason phrase ("404 Not Found"); the code alone when it has
// none.
[[nodiscard]] std::string status_text(long status);

}  // namespace orvane::updater
