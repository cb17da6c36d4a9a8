/*
 * Turns a page-range text into page numbers by marking each selected page and then reading the
 * marks in ascending order, so neither order nor repeats in the text matter. Parts between commas
 * are trimmed, split at their first hyphen and given to parse_number. A single number that does
 * not parse is dropped, while a range end that does not parse takes a default.
 */
#include "engine/page_ranges.h"

#include "text/text.h"

namespace orvane {
namespace {

// An optional "+", then one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> select_pages(std::optional<std::string_view> text, std::uint32_t total) {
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
    const std::string_view part = text::trim_white_space(rest.substr(0, comma));
    if (!part.empty()) {
      const std::size_t hyphen = part.find('-');
      if (hyphen == std::string_view::npos) {
        const auto n = parse_number(part);
        if (n && *n <= total) selected[*n] = true;
      } else {
        // Only the first hyphen splits: "1-2-3" gives "1" and "2-3", and the second does not
        // parse, so the range runs from 1 to total.
        const std::uint32_t start =
            parse_number(text::trim_white_space(part.substr(0, hyphen))).value_or(1);
        std::uint32_t end =
            parse_number(text::trim_white_space(part.substr(hyphen + 1))).value_or(total);
        // Keeps n inside `selected`; a start above the end, as in "6-2", then selects nothing.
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
