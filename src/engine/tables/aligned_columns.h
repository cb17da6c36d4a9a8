// Tables without cell borders: columns found where the text of many lines leaves the same
// vertical strip empty (whatever the alignment: left, right, decimal), lines grouped into rows.
#pragma once

#include <vector>

#include "engine/tables/page_marks.h"
#include "engine/tables/page_table.h"
#include "engine/tables/text_lines.h"

namespace orvane::tables {

// Tables among the words not yet used, marking the words they take. Horizontal rules in `rules`
// (merged) separate rows. Runs of prose never qualify: a table needs three columns, one of them
// numeric, and at most one column of long texts.
[[nodiscard]] std::vector<PageTable> find_aligned_tables(const std::vector<Rule>& rules,
                                                         std::vector<TextLine>& lines);

}  // namespace orvane::tables
