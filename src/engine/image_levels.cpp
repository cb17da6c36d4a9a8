#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 4> k_level_names = {"lossless", "print", "ebook", "screen"};

}  // namespace

std::string_view image_level_name(ImageLevel level) {
  return k_level_names[static_cast<std::size_t>(level)];
}

std::optional<ImageLevel> image_level_named(std::string_view name) {
  for (std::size_t i = 0; i < k_level_names.size(); ++i) {
    if (k_level_names[i] == name) return static_cast<ImageLevel>(i);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::size_t digits = 0;
  bool point = false;
  while (digits < text.size() &&
         ((text[digits] >= '0' && text[digits] <= '9') || (text[digits] == '.' && !point))) {
    point = point || text[digits] == '.';
    ++digits;
  }
  if (digits == 0 || (digits == 1 && point)) return std::nullopt;
  const std::string number(text.substr(0, digits));
  std::string unit;
  for (char c : text.substr(digits)) {
    if (c == ' ') continue;
    unit += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  double scale = 0;
  if (unit.empty() || unit == "b") {
    scale = 1;
  } else if (unit == "kb" || unit == "k") {
    scale = 1e3;
  } else if (unit == "mb" || unit == "m") {
    scale = 1e6;
  } else if (unit == "gb" || unit == "g") {
    scale = 1e9;
  } else if (unit == "kib") {
    scale = 1024.0;
  } else if (unit == "mib") {
    scale = 1024.0 * 1024.0;
  } else if (unit == "gib") {
    scale = 1024.0 * 1024.0 * 1024.0;
  } else {
    return std::nullopt;
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * scale;
  if (!(bytes >= 1) || bytes > 1e18) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(bytes));
}

}  // namespace orvane
