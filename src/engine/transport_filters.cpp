#include "engine/transport_filters.h"

#include <cstdint>

#include "engine/pdf_syntax.h"
#include "text/text.h"

namespace orvane {
std::optional<std::string> decode_ascii85(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 5 * 4 + 4);
  std::uint64_t group = 0;
  int digits = 0;
  const auto flush = [&](int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((group >> (24 - 8 * i)) & 0xFF));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (pdf_syntax::is_white(c)) continue;
    if (c == '~') {
      if (i + 1 >= text.size() || text[i + 1] != '>' || digits == 1) return std::nullopt;
      if (digits > 0) {
        const int bytes = digits - 1;
        for (; digits < 5; ++digits) group = group * 85 + 84;
        if (group > 0xFFFFFFFFu) return std::nullopt;
        flush(bytes);
      }
      return out;
    }
    if (c == 'z' && digits == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    group = group * 85 + static_cast<std::uint64_t>(c - '!');
    if (++digits == 5) {
      if (group > 0xFFFFFFFFu) return std::nullopt;
      flush(4);
      group = 0;
      digits = 0;
    }
  }
  return std::nullopt;
}

std::optional<std::string> decode_ascii_hex(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  int high = -1;
  for (const char c : text) {
    if (pdf_syntax::is_white(c)) continue;
    if (c == '>') {
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      return out;
    }
    const int value = text::hex_value(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<char>((high << 4) | value));
      high = -1;
    }
  }
  return std::nullopt;
}

}  // namespace orvane
