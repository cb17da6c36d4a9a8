// Tables drawn as grids: cell borders from the page's rules, text assigned to cells.
#pragma once

#include <vector>

#include "engine/tables/page_marks.h"
#include "engine/tables/page_table.h"
#include "engine/tables/text_lines.h"

namespace orvane::tables {

// Rules merged: collinear pieces that touch or overlap become one.
[[nodiscard]] std::vector<Rule> merge_rules(std::vector<Rule> rules);

// Tables whose cells are closed by rules (at least 2 columns and 2 rows that hold text). The
// words they take are marked used. `rules` must be merged.
[[nodiscard]] std::vector<PageTable> find_ruled_tables(const std::vector<Rule>& rules,
                                                       std::vector<TextLine>& lines);

}  // namespace orvane::tables
