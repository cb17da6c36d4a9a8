/*
 * Runs both finders over one shared set of lines: a ruled grid marks its words used, which keeps
 * the aligned search, run second, from taking them again.
 */
#include "engine/tables/page_tables.h"

#include <algorithm>

#include "engine/tables/aligned_columns.h"
#include "engine/tables/ruled_grid.h"
#include "engine/tables/text_lines.h"

namespace orvane::tables {

std::vector<PageTable> find_page_tables(PageMarks marks) {
  const std::vector<Rule> rules = merge_rules(std::move(marks.rules));
  std::vector<TextLine> lines = build_lines(std::move(marks.glyphs), rules);
  std::vector<PageTable> tables = find_ruled_tables(rules, lines);
  std::vector<PageTable> aligned = find_aligned_tables(rules, lines);
  tables.insert(tables.end(), std::make_move_iterator(aligned.begin()),
                std::make_move_iterator(aligned.end()));
  // Stable, so of two tables with equal tops the ruled one stays first.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const PageTable& a, const PageTable& b) { return a.top < b.top; });
  return tables;
}

}  // namespace orvane::tables
