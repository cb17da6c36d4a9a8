// Tables that go on over the next page joined into one.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tables/page_table.h"

namespace orvane::tables {

struct JoinedTable {
  std::uint32_t first_page = 0, last_page = 0;  // from 1
  std::vector<Row> rows;
};

struct PageTables {
  std::uint32_t page = 0;  // from 1
  std::vector<PageTable> tables;
};

// Tables in document order. The first table of a page continues the last table of the page
// before when both have the same columns and either its first row repeats the header (which is
// then dropped) or its columns lie where the earlier table's did.
[[nodiscard]] std::vector<JoinedTable> join_continued(std::vector<PageTables> pages);

}  // namespace orvane::tables
