#include "engine/tables/continued_tables.h"

#include <cmath>

namespace orvane::tables {
namespace {

// Column positions this close (page units) are the same layout.
constexpr float k_same_edge = 2.0f;

// The same layout: each gap between columns overlaps its counterpart (the strips follow the
// text of each page, so they differ in width but not in place).
bool same_columns(const PageTable& a, const PageTable& b) {
  if (a.gutters.size() != b.gutters.size()) return false;
  for (std::size_t i = 0; i < a.gutters.size(); ++i) {
    if (a.gutters[i].first > b.gutters[i].second + k_same_edge ||
        b.gutters[i].first > a.gutters[i].second + k_same_edge) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<JoinedTable> join_continued(std::vector<PageTables> pages) {
  std::vector<JoinedTable> joined;
  const PageTable* last = nullptr;  // the last table of the previous page, when it was joinable
  std::uint32_t last_page = 0;
  for (PageTables& page : pages) {
    for (std::size_t i = 0; i < page.tables.size(); ++i) {
      PageTable& table = page.tables[i];
      const bool continues = i == 0 && last != nullptr && page.page == last_page + 1 &&
                             !joined.empty() && !table.rows.empty() &&
                             table.rows.front().size() == joined.back().rows.front().size();
      const bool repeats_header = continues && table.rows.front() == joined.back().rows.front();
      if (continues && (repeats_header || same_columns(*last, table))) {
        JoinedTable& into = joined.back();
        into.rows.insert(into.rows.end(), table.rows.begin() + (repeats_header ? 1 : 0),
                         table.rows.end());
        into.last_page = page.page;
      } else {
        joined.push_back({page.page, page.page, std::move(table.rows)});
      }
    }
    last = page.tables.empty() ? nullptr : &page.tables.back();
    last_page = page.page;
  }
  return joined;
}

}  // namespace orvane::tables
