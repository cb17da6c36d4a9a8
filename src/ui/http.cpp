#include "ui/http.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/engine.h"
#include "text/text.h"

namespace orvane::ui {
namespace {

constexpr std::size_t k_first_buffer_bytes = 65536;
// Room past the declared body end when the buffer grows. start_body() leaves space for it in its
// overflow check, so the two must change together.
constexpr std::size_t k_body_headroom = 1024;
constexpr std::string_view k_terminator = "\r\n\r\n";

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      return "Unknown";
  }
}

// Words of valid UTF-8 text separated by runs of white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    // Decoding moves i past the character, so `at` keeps where it began and a word ends before a
    // multi-byte space, not inside it.
    const std::size_t at = i;
    if (text::is_white_space(text::decode_utf8_lossy(text, i))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Lines split at "\n", each without a "\r" that ends it. Empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Without a newline the rest of the text is the line. "a\r\n\r\nb" gives "a", "" and "b", but
    // a final "\n" adds no empty line after it.
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// Content-Length from every header line of the head, the last one winning. Comparing the name
// in ASCII case is the same as comparing it after Unicode lower-casing: no character outside
// ASCII lower-cases to one of the letters of "content-length".
std::uint64_t scan_content_length(std::string_view head_text) {
  std::uint64_t length = 0;
  for (const std::string_view line : split_lines(head_text)) {
    if (!text::starts_with_ignoring_ascii_case(line, "content-length:")) continue;
    std::string_view value = line.substr(line.find(':') + 1);
    // A second colon ends the value, so "3:9" counts as 3. A later line that does not parse puts
    // the length back to 0, whatever an earlier one said.
    value = value.substr(0, value.find(':'));
    length = parse_content_length(value);
  }
  return length;
}

// Host, Origin and Expect of the header lines (the request line is not one of them).
void scan_headers(std::string_view head_text, RequestHead& head) {
  const std::vector<std::string_view> lines = split_lines(head_text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto value = [&] {
      return std::string(text::trim_white_space(line.substr(line.find(':') + 1)));
    };
    // Repeated Host and Origin lines are all kept, in order, so the check can see duplicates; for
    // Expect the last line decides.
    if (text::starts_with_ignoring_ascii_case(line, "host:")) {
      head.hosts.push_back(value());
    } else if (text::starts_with_ignoring_ascii_case(line, "origin:")) {
      head.origins.push_back(value());
    } else if (text::starts_with_ignoring_ascii_case(line, "expect:")) {
      head.expect_continue = text::equals_ignoring_ascii_case(value(), "100-continue");
    }
  }
}

// Method and path of a request line, or nothing when it has fewer than two words.
std::optional<std::pair<std::string, std::string>> parse_request_line(std::string_view head_text) {
  const std::vector<std::string_view> lines = split_lines(head_text);
  if (lines.empty()) return std::nullopt;
  const std::vector<std::string_view> words = split_words(lines.front());
  if (words.size() < 2) return std::nullopt;
  // Without a "?" find gives npos and the whole word is kept; "/?a=1?b" becomes "/".
  const std::string_view path = words[1].substr(0, words[1].find('?'));
  return std::pair{std::string(words[0]), std::string(path)};
}

}  // namespace

std::string http_response(std::uint16_t status, std::string_view content_type,
                          std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string json_response(std::string_view json) {
  return http_response(200, "application/json", json);
}

std::string bad_request_response() {
  return http_response(400, "text/plain", "Bad Request");
}

std::string not_found_response() {
  return http_response(404, "text/plain", "Not Found");
}

std::uint64_t parse_content_length(std::string_view value) {
  value = text::trim_white_space(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits (the bound is that same number), while a 6 lowers
    // the bound by one and the result is 0.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number;
}

Response file_response(std::uint16_t status, std::string_view content_type,
                       const std::filesystem::path& file, std::shared_ptr<const void> keep) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    return http_response(500, "application/json", error_json("Cannot read the answer's file"));
  }
  std::string head = http_response(status, content_type, "");
  const std::string empty_length = "\r\nContent-Length: 0\r\n";
  head.replace(head.find(empty_length), empty_length.size(),
               "\r\nContent-Length: " + std::to_string(size) + "\r\n");
  Response response(std::move(head));
  response.file = file;
  response.keep = std::move(keep);
  return response;
}

std::string whole_response(const Response& response) {
  if (response.file.empty()) return response.bytes;
  BodyReader reader(response.file);
  const auto bytes = reader.read(0, static_cast<std::size_t>(reader.size()));
  if (!reader.ok() || !bytes) return std::string();
  return response.bytes + *bytes;
}

Reply refusal_reply(std::uint16_t status, std::string_view message, std::string_view path) {
  if (path.starts_with("/api/")) {
    return Reply{http_response(status, "application/json", error_json(message)), true};
  }
  // An empty path, which the reader passes when no request line could be parsed, is answered here
  // as well.
  return Reply{http_response(status, "text/plain", reason_phrase(status)), true};
}

RequestReader::RequestReader(const DashboardLimits& limits, HeadCheck check)
    : limits_(limits), check_(std::move(check)) {
  // Allocated at once, so that free_space() has room before the first received().
  grow_to(k_first_buffer_bytes);
}

// The free tail is left unwritten: only bytes that arrive are ever read, and memory that is never
// written is never made resident, so an idle connection costs little.
void RequestReader::grow_to(std::size_t size) {
  buffer_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

// Not empty until done(), because received() grows a full buffer before it returns. That matters:
// a read into no space would report 0 and pass for end of stream. Growing can move the buffer, so
// ask for a new span after each received().
std::span<char> RequestReader::free_space() {
  return {buffer_.data() + filled_, buffer_.size() - filled_};
}

void RequestReader::received(std::size_t count) {
  if (done()) return;
  if (count == 0) {  // the peer closed, or the read failed
    if (body_file_) {
      finish_file();
    } else if (in_body_) {
      finish();
    } else {
      outcome_ = Hangup{};
    }
    return;
  }
  if (body_file_) {
    take_into_file(std::min(count, buffer_.size()));
    return;
  }
  filled_ += std::min(count, buffer_.size() - filled_);
  if (!in_body_) {
    look_for_head();
  } else if (filled_ >= need_) {
    finish();
  } else if (filled_ == buffer_.size()) {
    grow_for_body();
  }
}

void RequestReader::look_for_head() {
  const std::string_view received(buffer_.data(), filled_);
  // Up to three bytes of the terminator may have ended the previous read, so the search steps back
  // by three. With "\r\n\r" already searched and "\n" arriving, it still finds the match.
  const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
  const std::size_t terminator = received.find(k_terminator, from);
  if (terminator != std::string_view::npos) {
    start_body(terminator);
    return;
  }
  searched_ = filled_;
  // No terminator within the limit means the head must be longer than it, so waiting for more
  // bytes is pointless.
  if (filled_ >= limits_.max_head_bytes) {
    // Only the request line, when it has arrived, tells whether this is an API request.
    const std::size_t newline = received.find('\n');
    const std::string first_line = newline == std::string_view::npos
                                       ? std::string()
                                       : text::to_valid_utf8(received.substr(0, newline));
    const auto request_line = parse_request_line(first_line);
    refuse(431, "Request head larger than " + std::to_string(limits_.max_head_bytes) + " bytes",
           request_line ? request_line->second : std::string());
    return;
  }
  if (filled_ == buffer_.size()) {
    // Here filled_ is below the limit and equals the buffer size, so even the capped size is
    // larger than the old one.
    grow_to(std::min(buffer_.size() * 2, limits_.max_head_bytes));
  }
}

void RequestReader::start_body(std::size_t terminator) {
  head_text_ = text::to_valid_utf8(std::string_view(buffer_.data(), terminator));
  if (terminator + k_terminator.size() > limits_.max_head_bytes) {
    const auto request_line = parse_request_line(head_text_);
    refuse(431, "Request head larger than " + std::to_string(limits_.max_head_bytes) + " bytes",
           request_line ? request_line->second : std::string());
    return;
  }
  // A request line that is no request is answered at once: neither its head checks nor its body
  // are worth waiting for.
  const auto request_line = parse_request_line(head_text_);
  if (!request_line) {
    outcome_ = Reply{bad_request_response()};
    return;
  }
  body_start_ = terminator + k_terminator.size();
  const std::uint64_t content_length = scan_content_length(head_text_);
  if (content_length > limits_.max_body_bytes) {
    refuse(413, "Request body larger than " + std::to_string(limits_.max_body_bytes) + " bytes",
           request_line->second);
    return;
  }
  constexpr std::uint64_t k_max = std::numeric_limits<std::size_t>::max() - k_body_headroom;
  if (content_length > k_max - body_start_) {
    outcome_ = Hangup{};
    return;
  }
  if (check_) {
    RequestHead head{request_line->first, request_line->second, content_length, {}, {}, false};
    scan_headers(head_text_, head);
    if (std::optional<Reply> refusal = check_(head)) {
      outcome_ = std::move(*refusal);
      return;
    }
  }
  path_ = request_line->second;
  if (content_length > limits_.max_body_in_memory) {
    start_body_file(content_length);
    return;
  }
  need_ = body_start_ + content_length;
  in_body_ = true;
  if (filled_ >= need_) {
    finish();
  } else if (filled_ == buffer_.size()) {
    grow_for_body();
  }
}

// The buffer grows geometrically up to the declared size plus headroom, so memory follows the
// bytes that actually arrive rather than what the peer declared.
void RequestReader::grow_for_body() {
  // Called when the buffer is full but short of need_, so the target lies beyond the current size
  // and each call makes room.
  const std::size_t target = static_cast<std::size_t>(need_) + k_body_headroom;
  grow_to(std::min(target, buffer_.size() * 2));
}

void RequestReader::start_body_file(std::uint64_t content_length) {
  auto file = BodyFile::create(content_length, limits_.keep_free_disk_bytes);
  if (!file) {
    refuse_storage(file.error());
    return;
  }
  body_file_ = std::move(*file);
  body_wanted_ = content_length;
  in_body_ = true;
  // What came with the head is the body's first part; from now on the whole buffer takes reads.
  const std::size_t first = filled_ - body_start_;
  std::memmove(buffer_.data(), buffer_.data() + body_start_, first);
  filled_ = 0;
  take_into_file(first);
}

// The file takes the declared body alone: what a peer sends beyond it is no part of it.
void RequestReader::take_into_file(std::size_t count) {
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, body_wanted_));
  if (count > 0) {
    if (auto written = body_file_->append({buffer_.data(), count}); !written) {
      refuse_storage(written.error());
      return;
    }
  }
  body_wanted_ -= std::min<std::uint64_t>(body_wanted_, count);
  if (body_wanted_ == 0) finish_file();
}

void RequestReader::finish_file() {
  if (auto closed = body_file_->finish(); !closed) {
    refuse_storage(closed.error());
    return;
  }
  buffer_ = std::string();
  const auto request_line = parse_request_line(head_text_);
  HttpRequest request{request_line->first, request_line->second, {}, std::move(body_file_)};
  outcome_ = std::move(request);
}

void RequestReader::refuse_storage(BodyFailure failure) {
  body_file_.reset();
  buffer_ = std::string();
  if (failure == BodyFailure::no_space) {
    refuse(507, "Not enough free disk space for the upload", path_);
  } else {
    refuse(500, "Cannot store the upload in the temporary directory", path_);
  }
}

void RequestReader::finish() {
  const auto request_line = parse_request_line(head_text_);
  if (!request_line) {
    outcome_ = Reply{bad_request_response()};
    return;
  }
  buffer_.resize(filled_);
  buffer_.erase(0, body_start_);
  HttpRequest request{request_line->first, request_line->second, std::move(buffer_), {}};
  buffer_ = std::string();
  outcome_ = std::move(request);
}

void RequestReader::refuse(std::uint16_t status, std::string_view message, std::string_view path) {
  outcome_ = refusal_reply(status, message, path);
}

ReadOutcome RequestReader::take_outcome() {
  // Needs done() to be true: an empty optional must not be dereferenced. outcome_ stays engaged
  // with a moved-from value, so done() remains true and the outcome should be taken once.
  return std::move(*outcome_);
}

}  // namespace orvane::ui
