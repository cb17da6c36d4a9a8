#include "update_fetch.h"

#include <algorithm>

namespace orvane::updater {
namespace {

// Collects one response body within a size limit and remembers why it stopped.
class LimitedBody final : public ResponseHandler {
 public:
  LimitedBody(std::uint64_t max_bytes, const std::function<bool(std::string_view)>& accept_url)
      : max_bytes_(max_bytes), accept_url_(accept_url) {}

  bool accept_redirect(const std::string& url) override {
    if (accept_url_(url)) return true;
    failure_ = FetchFailure{FetchFailure::Kind::refused_redirect, 0, url};
    return false;
  }

  bool on_head(long status, std::optional<std::uint64_t> content_length) override {
    if (status < 200 || status > 299) {
      failure_ = FetchFailure{FetchFailure::Kind::http_status, status, {}};
      return false;
    }
    if (content_length && *content_length > max_bytes_) {
      failure_ = FetchFailure{FetchFailure::Kind::declared_too_large, status, {}};
      return false;
    }
    if (content_length) body_.reserve(*content_length);
    return true;
  }

  bool on_chunk(std::string_view chunk) override {
    if (chunk.size() > max_bytes_ - body_.size()) {
      failure_ = FetchFailure{FetchFailure::Kind::received_too_large, 0, {}};
      return false;
    }
    // Grow geometrically, but never past the limit.
    const std::uint64_t needed = body_.size() + chunk.size();
    if (needed > body_.capacity()) {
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
  if (handler.failure()) return std::unexpected(*handler.failure());
  switch (end) {
    case FetchEnd::complete:
      return std::move(handler.body());
    case FetchEnd::read_error:
      return std::unexpected(FetchFailure{FetchFailure::Kind::read_error, 0, {}});
    case FetchEnd::stopped:
    case FetchEnd::no_response:
      break;
  }
  return std::unexpected(FetchFailure{FetchFailure::Kind::no_response, 0, {}});
}

std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  std::string text = std::to_string(status);
  if (reason != nullptr) text += std::string(" ") + reason;
  return text;
}

}  // namespace orvane::updater
