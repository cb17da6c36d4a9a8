// HTTP/1.1 as the dashboard speaks it: one request per connection, responses with exactly three
// headers, and the reader that turns received bytes into one request. Pure functions and values,
// no sockets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/body_file.h"
#include "ui/dashboard.h"

namespace orvane::ui {

struct HttpRequest {
  std::string method;  // first word of the request line
  std::string path;    // second word, cut at its first "?"
  // Every byte received after the head: here when it is small, else in `body_file` (and `body`
  // is empty). Read it with BodyReader (body_file.h), wherever it is.
  std::string body;
  std::shared_ptr<BodyFile> body_file;
  // Set by the server once the client has gone while the answer is made (null: never set), for
  // work that can stop early.
  std::shared_ptr<const std::atomic<bool>> gone = nullptr;
};

// A response as the server sends it: `bytes`, then the whole of `file` when there is one (its
// head then says the file's length). `keep` holds what the file lives in until it is sent.
struct Response {
  Response() = default;
  Response(std::string whole) : bytes(std::move(whole)) {}  // NOLINT: a response without a file
  std::string bytes;
  std::filesystem::path file;
  std::shared_ptr<const void> keep;
};

// The response with the head of http_response for `file`'s length and the file as its body
// (500 JSON when its length cannot be told); `keep` as in Response.
[[nodiscard]] Response file_response(std::uint16_t status, std::string_view content_type,
                                     const std::filesystem::path& file,
                                     std::shared_ptr<const void> keep);
// The response's bytes with the file's read in after them (empty when it cannot be read).
[[nodiscard]] std::string whole_response(const Response& response);

// Head and body: status line, Content-Type, Content-Length, Connection: close, blank line, body.
// Nothing else: no Access-Control-Allow-Origin, so no page of another origin can read an answer.
[[nodiscard]] std::string http_response(std::uint16_t status, std::string_view content_type,
                                        std::string_view body);
// 200, application/json.
[[nodiscard]] std::string json_response(std::string_view json);
// 400 text/plain "Bad Request" and 404 text/plain "Not Found".
[[nodiscard]] std::string bad_request_response();
[[nodiscard]] std::string not_found_response();

// Content-Length as the header scan reads it: white space trimmed, one leading "+" allowed,
// otherwise decimal digits that fit in 64 bits; anything else is 0.
[[nodiscard]] std::uint64_t parse_content_length(std::string_view value);

// What a connection does once its request has been read.
struct Reply {
  std::string bytes;     // the whole response
  bool refusal = false;  // the request was refused unread: drain what the peer still sends, close
};
struct Hangup {};  // close without writing anything
using ReadOutcome = std::variant<HttpRequest, Reply, Hangup>;

// A request refused before its body is read: {"error": message} on "/api/" paths, the reason
// phrase as plain text elsewhere.
[[nodiscard]] Reply refusal_reply(std::uint16_t status, std::string_view message,
                                  std::string_view path);

// The interim answer to "Expect: 100-continue", sent once the request may go on.
inline constexpr std::string_view k_continue_response = "HTTP/1.1 100 Continue\r\n\r\n";

// What the head of a request with a valid request line says, as far as the server looks at it.
struct RequestHead {
  std::string method;
  std::string path;
  std::uint64_t content_length = 0;
  std::vector<std::string> hosts;    // every Host value, white space trimmed
  std::vector<std::string> origins;  // every Origin value, likewise
  bool expect_continue = false;      // "Expect: 100-continue" (any letter case)
};

// Decides, once the head is in, whether the request goes on (nullopt) or is refused unread.
using HeadCheck = std::function<std::optional<Reply>(const RequestHead&)>;

// Reads one request from successive chunks of a stream: the caller reads into free_space(), then
// reports the count to received() (0 for end of stream or a read error) until done() is true.
// The buffer starts at 64 KiB and doubles while the head is incomplete. A body that declares at
// most `max_body_in_memory` bytes is kept in the buffer, which grows geometrically towards head +
// Content-Length + 1 KiB as it arrives; a longer one goes to a BodyFile as it arrives, through the
// buffer as it is, after a check of the free disk space (507 when there is too little; 500 when
// the file cannot be made or written). `check`, when given, sees the head of every request within
// the limits (and with a valid request line) before any of its body is taken.
class RequestReader {
 public:
  explicit RequestReader(const DashboardLimits& limits = {}, HeadCheck check = {});

  [[nodiscard]] std::span<char> free_space();
  void received(std::size_t count);
  [[nodiscard]] bool done() const { return outcome_.has_value(); }
  // The head has been read and accepted; what follows is body.
  [[nodiscard]] bool reading_body() const { return in_body_; }
  // Valid once done(); moves the request out.
  [[nodiscard]] ReadOutcome take_outcome();

  [[nodiscard]] std::size_t buffer_size() const { return buffer_.size(); }

 private:
  void look_for_head();
  void start_body(std::size_t terminator);
  void grow_to(std::size_t size);
  void grow_for_body();
  void finish();
  void refuse(std::uint16_t status, std::string_view message, std::string_view path);

  void start_body_file(std::uint64_t content_length);
  void take_into_file(std::size_t count);
  void finish_file();
  void refuse_storage(BodyFailure failure);

  DashboardLimits limits_;
  HeadCheck check_;
  std::shared_ptr<BodyFile> body_file_;
  std::uint64_t body_wanted_ = 0;  // bytes still to come into body_file_
  std::string buffer_;
  std::size_t filled_ = 0;
  std::size_t searched_ = 0;  // head terminator search resumes here
  bool in_body_ = false;
  std::size_t body_start_ = 0;
  std::uint64_t need_ = 0;
  std::string head_text_;
  std::string path_;  // of the request line, once the head is in
  std::optional<ReadOutcome> outcome_;
};

}  // namespace orvane::ui
