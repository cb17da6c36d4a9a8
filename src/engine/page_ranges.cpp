#include "page_ranges.h"

#include <array>

namespace orvane {
namespace {

// Encodings of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> k_wide_spaces = {
    "\xC2\x85",         "\xC2\xA0",         "\xE1\x9A\x80",     "\xE2\x80\x80",
    "\xE2\x80\x81",     "\xE2\x80\x82",     "\xE2\x80\x83",     "\xE2\x80\x84",
    "\xE2\x80\x85",     "\xE2\x80\x86",     "\xE2\x80\x87",     "\xE2\x80\x88",
    "\xE2\x80\x89",     "\xE2\x80\x8A",     "\xE2\x80\xA8",     "\xE2\x80\xA9",
    "\xE2\x80\xAF",     "\xE2\x81\x9F",     "\xE3\x80\x80"};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    if (is_ascii_space(text.front())) {
      text.remove_prefix(1);
      changed = true;
    } else if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      changed = true;
    }
    for (const std::string_view space : k_wide_spaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return text;
}

// An optional "+", then one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> select_pages(std::optional<std::string_view> text,
                                        std::uint32_t total) {
  std::vector<std::uint32_t> pages;
  if (!text) {
    pages.reserve(total);
    for (std::uint32_t n = 1; n <= total; ++n) pages.push_back(n);
    return pages;
  }

  // Page 0 may be selected but is never written, so only 1..total is tracked.
  std::vector<bool> selected(static_cast<std::size_t>(total) + 1, false);
  std::string_view rest = *text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = trim(rest.substr(0, comma));
    if (!part.empty()) {
      const std::size_t hyphen = part.find('-');
      if (hyphen == std::string_view::npos) {
        const auto n = parse_number(part);
        if (n && *n <= total) selected[*n] = true;
      } else {
        const std::uint32_t start = parse_number(trim(part.substr(0, hyphen))).value_or(1);
        std::uint32_t end = parse_number(trim(part.substr(hyphen + 1))).value_or(total);
        if (end > total) end = total;
        for (std::uint32_t n = start; n <= end; ++n) {
          selected[n] = true;
          if (n == end) break;  // end may be the largest 32-bit value
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::uint32_t n = 1; n <= total; ++n) {
    if (selected[n]) pages.push_back(n);
  }
  return pages;
}

}  // namespace orvane
