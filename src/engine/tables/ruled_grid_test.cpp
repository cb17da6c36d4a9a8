#include "engine/tables/ruled_grid.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/tables/synthetic_page.h"

namespace orvane::tables {
namespace {

using testing::Placed;
using testing::Rows;
using testing::SyntheticPage;

using Ends = std::vector<std::array<float, 4>>;

Ends ends_of(const std::vector<Rule>& rules) {
  Ends out;
  for (const Rule& r : rules) out.push_back({r.x0, r.y0, r.x1, r.y1});
  return out;
}

TEST(RuledGrid, CollinearPiecesOfARuleBecomeOne) {
  struct Case {
    const char* name;
    std::vector<Rule> pieces;
    Ends merged;
  };
  const std::vector<Case> cases = {
      {"pieces that touch", {{0, 10, 50, 10}, {51, 10, 100, 10}}, {{0, 10, 100, 10}}},
      {"pieces that overlap, in any order",
       {{40, 10, 100, 10}, {0, 10, 60, 10}},
       {{0, 10, 100, 10}}},
      {"pieces further apart stay two",
       {{0, 10, 50, 10}, {55, 10, 100, 10}},
       {{0, 10, 50, 10}, {55, 10, 100, 10}}},
      {"a stroke and its shadow a point lower lie at their mean",
       {{0, 10, 100, 10}, {0, 11, 100, 11}},
       {{0, 10.5f, 100, 10.5f}}},
      {"rules two points apart are two",
       {{0, 10, 100, 10}, {0, 12, 100, 12}},
       {{0, 10, 100, 10}, {0, 12, 100, 12}}},
      {"vertical pieces, after the horizontal rules",
       {{20, 0, 20, 50}, {0, 5, 100, 5}, {20, 50, 20, 90}},
       {{0, 5, 100, 5}, {20, 0, 20, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ends_of(merge_rules(c.pieces)), c.merged);
  }
}

// A row of texts, one per column of a grid whose columns start at `xs`, on `baseline`.
std::vector<Placed> cells(const std::vector<float>& xs, const std::vector<std::string>& texts) {
  std::vector<Placed> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({xs[i] + 5, texts[i]});
  return out;
}

// A five-word line in each of the four cells of a 2 x 2 grid, `lines` times over.
SyntheticPage boxed_paragraphs(int lines) {
  SyntheticPage page;
  page.grid({100, 300, 500}, {100, 300, 500});
  for (const float top : {100.0f, 300.0f}) {
    for (int i = 0; i < lines; ++i)
      page.line(top + 15 + 12 * static_cast<float>(i),
                {{105, "ab ab ab ab ab"}, {305, "ab ab ab ab ab"}});
  }
  return page;
}

TEST(RuledGrid, CellsClosedByRulesHoldTheirText) {
  const std::vector<float> xs = {100, 200, 300, 400};
  struct Case {
    const char* name;
    SyntheticPage page;
    std::vector<Rows> tables;
  };
  const std::vector<Case> cases = {
      {"a grid of three columns",
       SyntheticPage()
           .grid(xs, {100, 120, 140, 160})
           .line(115, cells(xs, {"Date", "Item", "Amount"}))
           .line(135, cells(xs, {"03 Sep", "Rent", "500.00"}))
           .line(155, cells(xs, {"04 Sep", "Gas", "61.20"})),
       {{{"Date", "Item", "Amount"}, {"03 Sep", "Rent", "500.00"}, {"04 Sep", "Gas", "61.20"}}}},
      {"a cell of two lines is one cell",
       SyntheticPage()
           .grid(xs, {100, 120, 160})
           .line(115, cells(xs, {"Date", "Item", "Amount"}))
           .line(135, cells(xs, {"03 Sep", "Rent for", "500.00"}))
           .line(147, {{205, "the flat"}}),
       {{{"Date", "Item", "Amount"}, {"03 Sep", "Rent for the flat", "500.00"}}}},
      {"cells without a border between them are one, holding its text at the left",
       SyntheticPage()
           .grid(xs, {100, 120, 140})
           .rule(100, 160, 400, 160)
           .rule(100, 140, 100, 160)
           .rule(300, 140, 300, 160)
           .rule(400, 140, 400, 160)
           .line(115, cells(xs, {"Date", "Item", "Amount"}))
           .line(135, cells(xs, {"03 Sep", "Rent", "500.00"}))
           .line(155, cells(xs, {"Total", "due", "500.00"})),
       {{{"Date", "Item", "Amount"}, {"03 Sep", "Rent", "500.00"}, {"Total due", "", "500.00"}}}},
      {"rows and columns without text are dropped",
       SyntheticPage()
           .grid({100, 200, 300, 400, 500}, {100, 120, 140, 160})
           .line(115, cells(xs, {"Date", "Item", "Amount"}))
           .line(155, cells(xs, {"04 Sep", "Gas", "61.20"})),
       {{{"Date", "Item", "Amount"}, {"04 Sep", "Gas", "61.20"}}}},
      {"a box around text is no table",
       SyntheticPage()
           .grid({100, 400}, {100, 160})
           .line(115, cells(xs, {"Date", "Item", "Amount"}))
           .line(135, cells(xs, {"03 Sep", "Rent", "500.00"})),
       {}},
      {"an axis grid with a few labels is no table",
       SyntheticPage()
           .grid({100, 150, 200, 250, 300, 350}, {100, 150, 200, 250, 300, 350})
           .line(115, {{105, "10"}, {155, "20"}})
           .line(165, {{105, "30"}}),
       {}},
      {"boxed paragraphs are no table", boxed_paragraphs(3), {}},
      {"boxes of a few words are",
       boxed_paragraphs(2),
       {{{"ab ab ab ab ab ab ab ab ab ab", "ab ab ab ab ab ab ab ab ab ab"},
         {"ab ab ab ab ab ab ab ab ab ab", "ab ab ab ab ab ab ab ab ab ab"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rule> rules = merge_rules(c.page.marks().rules);
    std::vector<TextLine> lines = c.page.lines();
    std::vector<Rows> found;
    for (const PageTable& table : find_ruled_tables(rules, lines)) {
      EXPECT_TRUE(table.ruled);
      found.push_back(table.rows);
    }
    EXPECT_EQ(found, c.tables);
  }
}

TEST(RuledGrid, TheWordsOfATableAreTakenAndNoOthers) {
  const std::vector<float> xs = {100, 200, 300, 400};
  const SyntheticPage page = SyntheticPage()
                                 .grid(xs, {100, 120, 140})
                                 .line(115, cells(xs, {"Date", "Item", "Amount"}))
                                 .line(135, cells(xs, {"03 Sep", "Rent", "500.00"}))
                                 .line(175, {{105, "Thank you"}});
  std::vector<TextLine> lines = page.lines();
  const std::vector<PageTable> tables = find_ruled_tables(merge_rules(page.marks().rules), lines);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].column_edges, xs);
  EXPECT_EQ(tables[0].gutters.size(), 2u);
  EXPECT_FLOAT_EQ(tables[0].top, 100);
  EXPECT_FLOAT_EQ(tables[0].bottom, 140);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const Word& w : lines[i].words) EXPECT_EQ(w.used, i < 2) << w.text;
  }
  // Taken words are not read again.
  EXPECT_TRUE(find_ruled_tables(merge_rules(page.marks().rules), lines).empty());
}

}  // namespace
}  // namespace orvane::tables
