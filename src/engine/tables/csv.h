// Tables as RFC 4180 CSV text and the names of their files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tables {

// One record per row, fields separated by commas, every line ended by CRLF; a field is quoted
// (with its quotes doubled) when it holds a comma, a double quote, CR or LF, or begins or ends
// with a space. Text is kept exactly as it is (UTF-8, no byte-order mark).
[[nodiscard]] std::string csv_text(const std::vector<std::vector<std::string>>& rows);

// "<stem>_p<page>_t<n>.csv" for every table, `first_pages` in document order, n counting the
// tables that start on one page from 1. Page numbers are padded to the digits of `total_pages`
// (at least 3) and n to the digits of the most tables one page starts (at least 2), so that
// names sort in document order.
[[nodiscard]] std::vector<std::string> csv_file_names(std::string_view stem,
                                                      const std::vector<std::uint64_t>& first_pages,
                                                      std::uint64_t total_pages);

}  // namespace orvane::tables
