/*
 * Converts between UTF-8 bytes and code points, one at a time, over a byte view and an offset the
 * caller holds. The strict decoder moves the offset only on success; the lossy decoder, the
 * validity check and the repairing copy build on that to handle a bad byte in their own way.
 */
#include "text/text.h"

namespace orvane::text {

// Needs at < text.size(): the lead byte is read without a check.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could start only overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation_byte(byte)) return std::nullopt;
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0, below 0x800, so it fails as overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return value;
}

char32_t decode_utf8_lossy(std::string_view text, std::size_t& at) {
  if (const auto c = decode_utf8(text, at)) return *c;
  ++at;
  return k_replacement_character;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!decode_utf8(text, at)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    if (decode_utf8(bytes, at)) {
      out.append(bytes.substr(start, at - start));
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte per failure: a final E2 82 becomes two replacement characters.
      ++at;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = k_replacement_character;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace orvane::text
