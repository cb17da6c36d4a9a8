#include "engine/tables/page_tables.h"

#include <gtest/gtest.h>

#include "engine/tables/synthetic_page.h"

namespace orvane::tables {
namespace {

using testing::SyntheticPage;

// A ruled grid at the top and a table without borders under it; the bordered one drawn last.
TEST(PageTables, GridsFirstThenAlignedTextTopToBottom) {
  SyntheticPage page;
  page.line(300, {{50, "Item"}, {200, "Qty"}, {300, "Price"}})
      .line(314, {{50, "Apples"}, {200, "3"}, {300, "1.20"}})
      .line(328, {{50, "Pears"}, {200, "12"}, {300, "4.00"}})
      .line(342, {{50, "Plums"}, {200, "7"}, {300, "2.75"}});
  page.grid({100, 200, 300}, {100, 120, 140})
      .line(115, {{105, "Invoice"}, {205, "INV-001"}})
      .line(135, {{105, "Date"}, {205, "12/03/2024"}});
  const std::vector<PageTable> tables = find_page_tables(page.marks());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_TRUE(tables[0].ruled);
  EXPECT_EQ(tables[0].rows, (testing::Rows{{"Invoice", "INV-001"}, {"Date", "12/03/2024"}}));
  EXPECT_FALSE(tables[1].ruled);
  EXPECT_EQ(tables[1].rows, (testing::Rows{{"Item", "Qty", "Price"},
                                           {"Apples", "3", "1.20"},
                                           {"Pears", "12", "4.00"},
                                           {"Plums", "7", "2.75"}}));
}

}  // namespace
}  // namespace orvane::tables
