/*
 * Trims or tests white space by decoded code point, or by six ASCII bytes alone. The trims return
 * views into the caller's bytes, so a result must not outlive them.
 */
#include "text/text.h"

namespace orvane::text {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto c = decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  // Trailing white space: step back over continuation bytes to each code point's start.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation_byte(static_cast<unsigned char>(text[start]))) --start;
    std::size_t next = start;
    const auto c = decode_utf8(text, next);
    // The code point must end exactly at `end`. In "a \x80" the step back reaches the space, which
    // decodes to one byte instead of two, so trimming stops and keeps the stray byte.
    if (!c || next != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8(text, at);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view k_space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(k_space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

}  // namespace orvane::text
