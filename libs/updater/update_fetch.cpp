/*
 * Downloads a response body into memory without letting it exceed a given size, and turns each way
 * of failing into a distinct result. The fetcher drives a handler that judges redirects, the
 * header and every chunk; returning false asks it to stop. The handler records the reason first,
 * and fetch_limited() looks at that record before the fetcher's own end state. A separate helper
 * turns status codes into text for messages.
 */
#include "updater/update_fetch.h"

#include <algorithm>
#include <utility>

namespace orvane::updater {
namespace {

// Collects one response body within a size limit and remembers why it stopped.
class LimitedBody final : public ResponseHandler {
 public:
  // The address check is kept by reference, so it must outlive the handler. In fetch_limited() it
  // belongs to the caller and lasts for the whole call.
  LimitedBody(std::uint64_t max_bytes, const std::function<bool(std::string_view)>& accept_url)
      : max_bytes_(max_bytes), accept_url_(accept_url) {}

  bool accept_redirect(const std::string& url) override {
    if (accept_url_(url)) return true;
    // Keeps the refused address so that the caller can name it in its message.
    failure_ = FetchFailure{FetchFailure::Kind::refused_redirect, 0, url};
    return false;
  }

  bool on_head(long status, std::optional<std::uint64_t> content_length) override {
    if (status < 200 || status > 299) {
      failure_ = FetchFailure{FetchFailure::Kind::http_status, status, {}};
      return false;
    }
    // A length equal to the limit is allowed. A missing length passes here, which leaves the limit
    // to on_chunk().
    if (content_length && *content_length > max_bytes_) {
      failure_ = FetchFailure{FetchFailure::Kind::declared_too_large, status, {}};
      return false;
    }
    // Comes after the limit check, so a huge declared length cannot cause a huge allocation.
    if (content_length) body_.reserve(*content_length);
    return true;
  }

  bool on_chunk(std::string_view chunk) override {
    // The body never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
    // could overflow. With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of 3 is
    // refused whole.
    if (chunk.size() > max_bytes_ - body_.size()) {
      failure_ = FetchFailure{FetchFailure::Kind::received_too_large, 0, {}};
      return false;
    }
    // Grow geometrically, but never past the limit.
    const std::uint64_t needed = body_.size() + chunk.size();
    if (needed > body_.capacity()) {
      // Doubling keeps the number of copies low. With a limit of 100, a capacity of 60 and 70
      // bytes needed, doubling gives 120 and the cap brings the request down to 100.
      body_.reserve(std::min<std::uint64_t>(
          max_bytes_, std::max<std::uint64_t>(needed, std::uint64_t{body_.capacity()} * 2)));
    }
    body_.append(chunk);
    return true;
  }

  std::optional<FetchFailure>& failure() { return failure_; }
  std::string& body() { return body_; }

 private:
  std::uint64_t max_bytes_;
  const std::function<bool(std::string_view)>& accept_url_;
  std::string body_;
  std::optional<FetchFailure> failure_;
};

}  // namespace

std::expected<std::string, FetchFailure> fetch_limited(
    const HttpFetcher& fetch, const std::string& url, std::uint64_t max_bytes,
    const std::function<bool(std::string_view)>& accept_url) {
  LimitedBody handler(max_bytes, accept_url);
  const FetchEnd end = fetch(url, handler);
  // Must come before the switch: a refusal by the handler normally ends as `stopped`, which alone
  // would not tell why.
  if (handler.failure()) return std::unexpected(*handler.failure());
  switch (end) {
    case FetchEnd::complete:
      // Moves the body out instead of copying it; the handler is not used afterwards.
      return std::move(handler.body());
    case FetchEnd::read_error:
      return std::unexpected(FetchFailure{FetchFailure::Kind::read_error, 0, {}});
    // A stop without a recorded reason is reported like a missing response.
    case FetchEnd::stopped:
    case FetchEnd::no_response:
      break;
  }
  return std::unexpected(FetchFailure{FetchFailure::Kind::no_response, 0, {}});
}

// Gives the code with its standard reason, as in "404 Not Found". A code missing from the table,
// such as 599, yields the number alone with no trailing space.
std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> k_reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(status);
  for (const auto& [code, reason] : k_reasons) {
    if (code == status) return text + " " + std::string(reason);
  }
  return text;
}

}  // namespace orvane::updater
