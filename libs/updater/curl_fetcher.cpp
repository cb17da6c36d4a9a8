// The real HTTP(S) client: libcurl's easy interface, one handle per request.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "text/text.h"
#include "updater/curl_library.h"
#include "updater/update_fetch.h"
#include "updater/update_metadata.h"

namespace orvane::updater {
namespace {

// Counts redirects followed, so one fetch makes at most 11 requests; a redirect status on the last
// is delivered as an ordinary head.
constexpr int k_max_redirects = 10;

// Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
// cannot overflow. A longer or malformed value counts as no declared length.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// `reference` (a Location value) resolved against `base`; nullopt when either does not parse.
std::optional<std::string> resolve_url(const CurlLibrary& lib, const std::string& base,
                                       const std::string& reference) {
  // The order of the two url_set calls matters: a relative reference set on a handle that already
  // holds a URL is resolved against it. "/b" set after a base with path "/a/x" keeps the scheme
  // and host and replaces the path.
  std::unique_ptr<CURLU, decltype(lib.url_cleanup)> url(lib.url(), lib.url_cleanup);
  if (!url || lib.url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      lib.url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (lib.url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  lib.free(text);
  return resolved;
}

// One request: the response heads as they arrive, then the final response's body.
struct Transfer {
  const CurlLibrary& lib;
  CURL* curl;
  ResponseHandler& handler;
  const std::string& url;
  bool may_redirect;
  std::optional<std::uint64_t> content_length = {};
  std::optional<std::string> location = {};
  // Splits the transfer in two: before it is set, header lines are collected; after it, they are
  // trailers and body bytes go to the handler.
  bool head_delivered = false;
  bool stopped = false;
  bool broke = false;  // a callback failed (no memory): the transfer ends as a read error
  std::optional<std::string> redirect = {};

  // Takes one header line per call. Returning the line's full size lets the transfer go on;
  // returning 0 makes libcurl abort it, and `stopped` or `redirect` records why.
  std::size_t header_line(std::string_view line) {
    if (head_delivered) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {         // a new response head (after 1xx responses)
      // Without the reset, a Content-Length or Location from an interim head would be taken for
      // the final response's.
      content_length.reset();
      location.reset();
      return line.size();
    }
    const std::string_view content = text::trim_ascii_space(line);
    if (!content.empty()) {
      const std::size_t colon = content.find(':');
      if (colon == std::string_view::npos) return line.size();
      const std::string_view name = text::trim_ascii_space(content.substr(0, colon));
      const std::string_view value = text::trim_ascii_space(content.substr(colon + 1));
      if (text::equals_ignoring_ascii_case(name, "content-length"))
        content_length = parse_length(value);
      if (text::equals_ignoring_ascii_case(name, "location")) location = std::string(value);
      return line.size();
    }
    // Reached on the blank line that ends a head, when the status and the headers that matter are
    // known.
    long status = 0;
    std::ignore = lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();  // an interim response; the real one follows
    if (status >= 300 && status < 400 && location && may_redirect) {
      // If the Location does not resolve, the response falls through and reaches the handler with
      // its 3xx status.
      redirect = resolve_url(lib, url, *location);
      if (redirect) return 0;  // ends this request; the caller decides whether to follow
    }
    // Set before the handler is called, so that an exception from on_head is reported as a read
    // error and not as a missing response.
    head_delivered = true;
    if (!handler.on_head(status, content_length)) {
      stopped = true;
      return 0;
    }
    return line.size();
  }

  std::size_t body(std::string_view chunk) {
    // Bytes that arrive with no delivered head are consumed and dropped. The handler gets no empty
    // chunks.
    if (!head_delivered || chunk.empty()) return chunk.size();
    if (!handler.on_chunk(chunk)) {
      stopped = true;
      return 0;
    }
    return chunk.size();
  }
};

// libcurl calls these from C: no exception may pass through it. Returning 0 ends the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer) noexcept {
  auto* t = static_cast<Transfer*>(transfer);
  try {
    return t->header_line({data, size * count});
  } catch (...) {
    t->broke = true;
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer) noexcept {
  auto* t = static_cast<Transfer*>(transfer);
  try {
    return t->body({data, size * count});
  } catch (...) {
    t->broke = true;
    return 0;
  }
}

FetchEnd fetch_with_curl(const std::string& first_url, ResponseHandler& handler,
                         std::chrono::milliseconds timeout) {
  const CurlLibrary* const lib = curl_library();
  if (lib == nullptr) return FetchEnd::no_response;
  std::string url = first_url;
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, decltype(lib->easy_cleanup)> curl(lib->easy_init(), lib->easy_cleanup);
    if (!curl) return FetchEnd::no_response;
    // Holds references to `url` and the handler, and libcurl holds its address, so it must stay in
    // place until easy_perform returns. `url` is replaced only after that.
    Transfer transfer{*lib, curl.get(), handler, url, redirects < k_max_redirects};
    CURL* c = curl.get();
    std::ignore = lib->easy_setopt(c, CURLOPT_URL, url.c_str());
    std::ignore = lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the loop here, so the handler can refuse a target before any
    // request goes to it.
    std::ignore = lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The limit applies to each request, so a chain of redirects can take several times as long.
    std::ignore = lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for time-outs, which do not work well with several threads.
    std::ignore = lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    std::ignore = lib->easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    // Otherwise a proxy's reply to CONNECT would reach header_line and pass for the server's final
    // head.
    std::ignore = lib->easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    std::ignore = lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    std::ignore = lib->easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    std::ignore = lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    std::ignore = lib->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = lib->easy_perform(c);
    // The flags are read before `result`: a callback that returns 0 makes easy_perform report an
    // error even when the stop was deliberate.
    if (transfer.broke)
      return transfer.head_delivered ? FetchEnd::read_error : FetchEnd::no_response;
    if (transfer.stopped) return FetchEnd::stopped;
    if (transfer.redirect) {
      if (!handler.accept_redirect(*transfer.redirect)) return FetchEnd::stopped;
      url = *transfer.redirect;
      continue;
    }
    if (!transfer.head_delivered) return FetchEnd::no_response;
    // A transfer that fails after its head, such as a body cut short or a time-out, ends as a read
    // error.
    return result == CURLE_OK ? FetchEnd::complete : FetchEnd::read_error;
  }
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(const std::string& text) {
  const CurlLibrary* const lib = curl_library();
  if (lib == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, decltype(lib->url_cleanup)> url(lib->url(), lib->url_cleanup);
  if (!url || lib->url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // libcurl allocates each part, so it is copied and then released with libcurl's own free.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (lib->url_get(url.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string copy(value);
    lib->free(value);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlOrigin{std::move(*scheme), std::move(*host)};
}

HttpFetcher curl_fetcher(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& url, ResponseHandler& handler) {
    return fetch_with_curl(url, handler, timeout);
  };
}

}  // namespace orvane::updater
