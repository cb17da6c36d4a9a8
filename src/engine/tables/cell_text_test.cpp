#include "engine/tables/cell_text.h"

#include <gtest/gtest.h>

namespace orvane::tables {
namespace {

TEST(CellText, NumbersAmountsAndDates) {
  struct Case {
    std::string text;
    bool numeric, amount;
  };
  const std::vector<Case> cases = {
      {"1,234.56", true, true},
      {"(12.00)", true, true},
      {"-€5", true, true},
      {"12/03/2024", true, true},
      {"03 Mar 2024", true, true},
      {"12.00 CR", true, true},
      {"1.234,56 €", true, true},
      {"20%", true, true},
      {"−3.50", true, true},
      {"INV-001", true, false},
      {"#1", true, false},
      {"{12}", true, false},
      {"abc1", true, false},
      {"", false, false},
      {"Total", false, false},
      {"abcd1", false, false},
      {std::string(33, '1'), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numeric_like(c.text), c.numeric);
    EXPECT_EQ(amount_like(c.text), c.amount);
  }
}

TEST(CellText, CountingColumns) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"1", "2", "3", "4"}, true},
      {{"1.", "2.", "", "3.", "4."}, true},
      {{"1)", "2)", "3)", "4)", "5)", "7)"}, true},  // four steps in five count
      {{"12", "7", "30", "4"}, false},
      {{"1", "2"}, false},                 // one step is no count
      {{"1", "2", "3", "5", "6"}, false},  // three steps in four
      {{"1", "a", "2", "b", "3"}, false},
  };
  for (const auto& [cells, counting] : cases) {
    SCOPED_TRACE(::testing::PrintToString(cells));
    EXPECT_EQ(counting_column(cells), counting);
  }
}

}  // namespace
}  // namespace orvane::tables
