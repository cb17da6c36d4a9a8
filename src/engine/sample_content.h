// Content for the deflate and compress tests: page content of a given size, page content that a
// fast deflate compresses clearly worse than a thorough one, and noise.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::sample {

// `size` bytes of page content: whole text-showing lines, then spaces.
inline std::string repeated_text(std::size_t size) {
  std::string text;
  for (int i = 0;; ++i) {
    const std::string line =
        "BT /F1 12 Tf 72 " + std::to_string(700 - (i % 40) * 15) + " Td (Hello again) Tj ET\n";
    if (text.size() + line.size() > size) break;
    text += line;
  }
  text.resize(size, ' ');
  return text;
}

// Page content that a fast deflate compresses clearly worse than a thorough one.
inline std::string varied_text(std::size_t lines) {
  static const char* words[] = {"orvane", "studio",  "stream", "object", "page",   "font",
                                "glyph",  "deflate", "window", "match",  "length", "table"};
  std::string text;
  unsigned state = 12345;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "BT /F1 10 Tf 40 " + std::to_string(760 - (i % 70) * 10) + " Td (";
    for (int w = 0; w < 8; ++w) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % 12];
      text += ' ';
    }
    text += ") Tj ET\n";
  }
  return text;
}

// `size` bytes of noise of `shades` levels: images that deflate compresses only so much.
inline std::string noise(std::size_t size, unsigned shades) {
  std::string bytes;
  unsigned state = 7;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>((state >> 16) % shades));
  }
  return bytes;
}

}  // namespace orvane::sample
