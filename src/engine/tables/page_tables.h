// The tables of one page: ruled grids first, then aligned columns among the remaining text.
#pragma once

#include <vector>

#include "engine/tables/page_marks.h"
#include "engine/tables/page_table.h"

namespace orvane::tables {

// Tables top to bottom. Text outside them is left alone.
[[nodiscard]] std::vector<PageTable> find_page_tables(PageMarks marks);

}  // namespace orvane::tables
