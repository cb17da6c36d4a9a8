#include "engine/tables/aligned_columns.h"

#include <gtest/gtest.h>

#include "engine/tables/synthetic_page.h"

namespace orvane::tables {
namespace {

using testing::k_advance;
using testing::Placed;
using testing::Rows;
using testing::SyntheticPage;

// `text` ending at `x1`.
Placed right_aligned(float x1, const std::string& text) {
  std::size_t characters = 0;
  for (const unsigned char c : text) characters += (c & 0xC0) != 0x80 ? 1 : 0;
  return {x1 - k_advance * static_cast<float>(characters), text};
}

// A statement's line: date and description left-aligned, amount and balance right-aligned.
std::vector<Placed> statement(const std::string& date, const std::string& description,
                              const std::string& amount, const std::string& balance) {
  std::vector<Placed> out;
  if (!date.empty()) out.push_back({50, date});
  if (!description.empty()) out.push_back({110, description});
  if (!amount.empty()) out.push_back(right_aligned(400, amount));
  if (!balance.empty()) out.push_back(right_aligned(500, balance));
  return out;
}

SyntheticPage statement_page() {
  return SyntheticPage()
      .line(100, statement("Date", "Description", "Amount", "Balance"))
      .line(114, statement("03 Sep", "Transfer from WAITROSE", "1,619.73 CR", "659.55 CR"))
      .line(128, statement("04 Sep", "Standing order", "12.00", "647.55 CR"))
      .line(142, statement("05 Sep", "Card payment TESCO", "(3.50)", "644.05 CR"))
      .line(156, statement("06 Sep", "Interest", "£0.45", "644.50 CR"));
}

const Rows k_statement = {
    {"Date", "Description", "Amount", "Balance"},
    {"03 Sep", "Transfer from WAITROSE", "1,619.73 CR", "659.55 CR"},
    {"04 Sep", "Standing order", "12.00", "647.55 CR"},
    {"05 Sep", "Card payment TESCO", "(3.50)", "644.05 CR"},
    {"06 Sep", "Interest", "£0.45", "644.50 CR"},
};

// Lines of three columns: a number, a name and a word.
SyntheticPage numbered(const std::vector<std::string>& numbers) {
  SyntheticPage page;
  const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "epsilon"};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    page.line(100 + 14 * static_cast<float>(i),
              {right_aligned(70, numbers[i]), {110, names[i % names.size()]}, {250, "yes"}});
  }
  return page;
}

struct AlignedCase {
  const char* name;
  SyntheticPage page;
  std::vector<Rows> tables;
};

TEST(AlignedColumns, ColumnsAreWhereEveryLineLeavesBlankSpace) {
  const std::vector<AlignedCase> cases = {
      {"left- and right-aligned columns, amounts with a unit after a space",
       statement_page(),
       {k_statement}},
      {"a title above and prose below stay out",
       statement_page()
           .line(80, {{50, "Statement of account for September, as agreed with you"}})
           .line(176, {{50, "Please tell us about any entry that you do not recognise here"}}),
       {k_statement}},
      {"a description written over two lines stays one cell",
       SyntheticPage()
           .line(100, statement("Date", "Description", "Amount", "Balance"))
           .line(114, statement("03 Sep", "Transfer from", "1,619.73 CR", "659.55 CR"))
           .line(128, statement("", "WAITROSE 881", "", ""))
           .line(142, statement("04 Sep", "Standing order", "12.00", "647.55 CR"))
           .line(156, statement("05 Sep", "Interest", "0.45", "648.00 CR")),
       {{{"Date", "Description", "Amount", "Balance"},
         {"03 Sep", "Transfer from WAITROSE 881", "1,619.73 CR", "659.55 CR"},
         {"04 Sep", "Standing order", "12.00", "647.55 CR"},
         {"05 Sep", "Interest", "0.45", "648.00 CR"}}}},
      {"a rule above a wrapped line gives it to the row below",
       SyntheticPage()
           .line(100, statement("Date", "Description", "Amount", "Balance"))
           .line(114, statement("03 Sep", "Transfer", "1,619.73 CR", "659.55 CR"))
           .rule(40, 118, 510, 118)
           .line(128, statement("", "Standing order to", "", ""))
           .line(142, statement("04 Sep", "J SMITH", "12.00", "647.55 CR"))
           .line(156, statement("05 Sep", "Interest", "0.45", "648.00 CR")),
       {{{"Date", "Description", "Amount", "Balance"},
         {"03 Sep", "Transfer", "1,619.73 CR", "659.55 CR"},
         {"04 Sep", "Standing order to J SMITH", "12.00", "647.55 CR"},
         {"05 Sep", "Interest", "0.45", "648.00 CR"}}}},
      {"running text is no table",
       SyntheticPage()
           .line(100, {{50, "The account is held at the branch named on the first page of"}})
           .line(114, {{50, "this statement, and the interest rate is the one in force on 12"}})
           .line(128, {{50, "March 2024, as set out in the terms and conditions which are"}})
           .line(142, {{50, "available on request from 3 branches or on our web site today."}}),
       {}},
      {"a table of contents is no table",
       SyntheticPage()
           .line(100, {{50, "Introduction"}, {200, "........"}, right_aligned(400, "1")})
           .line(114, {{50, "Methods"}, {200, "........"}, right_aligned(400, "5")})
           .line(128, {{50, "Results"}, {200, "........"}, right_aligned(400, "9")})
           .line(142, {{50, "Discussion"}, {200, "........"}, right_aligned(400, "14")}),
       {}},
      {"numbers that count lines are no table", numbered({"1", "2", "3", "4", "5"}), {}},
      {"numbers that do not count are a column",
       numbered({"12", "7", "30", "4", "18"}),
       {{{"12", "alpha", "yes"},
         {"7", "beta", "yes"},
         {"30", "gamma", "yes"},
         {"4", "delta", "yes"},
         {"18", "epsilon", "yes"}}}},
  };
  for (const AlignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextLine> lines = c.page.lines();
    std::vector<Rows> found;
    for (const PageTable& table : find_aligned_tables(c.page.marks().rules, lines)) {
      EXPECT_FALSE(table.ruled);
      EXPECT_EQ(table.gutters.size() + 1, table.rows.front().size());
      found.push_back(table.rows);
    }
    EXPECT_EQ(found, c.tables);
  }
}

TEST(AlignedColumns, GuttersLieBetweenTheColumnsText) {
  std::vector<TextLine> lines = statement_page().lines();
  const std::vector<PageTable> tables = find_aligned_tables({}, lines);
  ASSERT_EQ(tables.size(), 1u);
  const auto& gutters = tables[0].gutters;
  ASSERT_EQ(gutters.size(), 3u);
  // Dates end at 80, descriptions start at 110 and end by 220, amounts start at 345 and end at
  // 400, balances start at 455.
  EXPECT_GE(gutters[0].first, 80);
  EXPECT_LE(gutters[0].second, 110);
  EXPECT_GE(gutters[1].first, 220);
  EXPECT_LE(gutters[1].second, 345);
  EXPECT_GE(gutters[2].first, 400);
  EXPECT_LE(gutters[2].second, 455);
  for (const TextLine& line : lines) {
    for (const Word& w : line.words) EXPECT_TRUE(w.used) << w.text;
  }
}

}  // namespace
}  // namespace orvane::tables
