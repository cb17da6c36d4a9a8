/*
 * Compares texts without regard to ASCII letter case and builds a quoted, escaped form of a text.
 * Both comparisons share one byte-by-byte match, so bytes outside ASCII must be identical.
 */
#include <algorithm>
#include <cstdio>

#include "text/text.h"

namespace orvane::text {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  // std::equal below takes its length from `prefix` alone, so a shorter `text` would be read past
  // its end.
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, char t) { return ascii_lower(p) == ascii_lower(t); });
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The cast keeps bytes from 0x80 up, negative where char is signed, from passing as
        // control characters; UTF-8 text is copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace orvane::text
