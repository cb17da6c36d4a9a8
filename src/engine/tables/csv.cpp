/*
 * Builds CSV text field by field in one string, and file names in two passes over the start pages:
 * one finds how wide the numbers get, the other numbers the tables.
 */
#include "engine/tables/csv.h"

#include <algorithm>
#include <map>

namespace orvane::tables {
namespace {

void append_field(std::string& out, const std::string& field) {
  const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    // Each quote inside a quoted field is written twice, so a"b,c comes out as "a""b,c".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  // Only short numbers are filled up: 7 at width 3 gives 007, while 1234 stays whole.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

std::string csv_text(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      append_field(out, row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> csv_file_names(std::string_view stem,
                                        const std::vector<std::uint64_t>& first_pages,
                                        std::uint64_t total_pages) {
  std::map<std::uint64_t, std::uint64_t> per_page;
  std::uint64_t most = 0;
  // For start pages 4, 4, 9 the counts run 1, 2, 1, so most is 2. No name can be built before this
  // pass ends, as the padding depends on it.
  for (const std::uint64_t page : first_pages) most = std::max(most, ++per_page[page]);
  const std::size_t page_width = std::max<std::size_t>(3, std::to_string(total_pages).size());
  const std::size_t table_width = std::max<std::size_t>(2, std::to_string(most).size());
  std::vector<std::string> names;
  std::map<std::uint64_t, std::uint64_t> seen;
  for (const std::uint64_t page : first_pages) {
    names.push_back(std::string(stem) + "_p" + padded(page, page_width) + "_t" +
                    padded(++seen[page], table_width) + ".csv");
  }
  return names;
}

}  // namespace orvane::tables
