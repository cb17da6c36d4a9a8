// Small text helpers shared by the engine, the front ends and the updater: UTF-8 decoding and
// validation, Unicode white space, hexadecimal digits, ASCII letter case and the quoted debug form
// of a text. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// ---- UTF-8 --------------------------------------------------------------------------------------

inline constexpr char32_t k_replacement_character = 0xFFFD;

// Decodes the code point that starts at `text[at]` and moves `at` past it; nullopt (and `at`
// unchanged) when the bytes there are not a valid UTF-8 sequence: overlong forms, surrogates,
// values beyond U+10FFFF and truncated sequences are invalid. `at` must be below text.size().
[[nodiscard]] std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

// Like decode_utf8, but an invalid sequence yields U+FFFD and moves `at` by one byte.
[[nodiscard]] char32_t decode_utf8_lossy(std::string_view text, std::size_t& at);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `bytes` with every byte that does not begin a valid sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c`; what is not a Unicode scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True for a byte that continues a multi-byte sequence (10xxxxxx).
[[nodiscard]] constexpr bool is_continuation_byte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// ---- White space --------------------------------------------------------------------------------

// True for the 25 characters with the Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without Unicode white space at either end. Bytes that are not valid UTF-8 are not white
// space: trimming stops at them.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True when `text` holds nothing but Unicode white space (or nothing at all); false when any of
// it is not valid UTF-8.
[[nodiscard]] bool is_blank(std::string_view text);

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view text);

// ---- Hexadecimal digits and ASCII letter case ---------------------------------------------------

// The value of a hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal apart from ASCII letter case.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// True when `text` begins with `prefix`, apart from ASCII letter case.
[[nodiscard]] bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// ---- Base64
// --------------------------------------------------------------------------------------

// `bytes` in base64 (RFC 4648, with padding, no line breaks).
[[nodiscard]] std::string base64(std::string_view bytes);

// ---- Debug form ---------------------------------------------------------------------------------

// `text` in double quotes with quotes, backslashes and control characters escaped ("\n", "\r",
// "\t", "\0", other control characters as "\u{1b}").
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace orvane::text
