#include "engine/page_ranges.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace orvane {
namespace {

std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t n = first; n <= last; ++n) pages.push_back(n);
  return pages;
}

TEST(PageRangesTest, SelectsPagesOfATenPageDocument) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> pages;
  };
  const std::vector<Case> cases = {
      {"1-3, 5", {1, 2, 3, 5}},
      {"5,1,5", {1, 5}},
      {"8-", {8, 9, 10}},
      {"-3", {1, 2, 3}},
      {"-", range(1, 10)},
      {"12", {}},
      {"7-20", range(7, 10)},
      {"6-2", {}},
      {"x-4", range(1, 4)},
      {"2-y", range(2, 10)},
      {"1-2-3", range(1, 10)},
      {"0", {}},
      {"0-2", {1, 2}},
      {"+4, 004", {4}},
      {"", {}},
      // Beyond the worked examples.
      {"3,1", {1, 3}},
      {" 1 - 3 , 5 ", {1, 2, 3, 5}},
      {"\xC2\xA0"
       "2\xE3\x80\x80,\t9\n",
       {2, 9}},  // Unicode white space around numbers
      {"2\xE2\x80\x93"
       "4",
       {}},                           // an en dash is not a range
      {"1 0", {}},                    // white space inside a number
      {"++3, -+4, +", {1, 2, 3, 4}},  // "++3" is no number; "-+4" is a range
      {"4294967295", {}},
      {"4294967296-2", {1, 2}},  // overflow does not parse: start is 1
      {"9-4294967296", {9, 10}},
      {",,, ,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(select_pages(std::string_view(c.text), 10), c.pages);
  }
}

TEST(PageRangesTest, AbsentTextSelectsEveryPage) {
  EXPECT_EQ(select_pages(std::nullopt, 4), range(1, 4));
  EXPECT_EQ(select_pages(std::nullopt, 0), std::vector<std::uint32_t>{});
  EXPECT_EQ(select_pages(std::string_view("-"), 0), std::vector<std::uint32_t>{});
}

TEST(PageOrderTest, ListsPagesOfATwelvePageDocumentInOrder) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> pages;
  };
  const std::vector<Case> cases = {
      {"3,1,2,2,10-8,12-", {3, 1, 2, 2, 10, 9, 8, 12}},
      {"-3", {1, 2, 3}},
      {"11-", {11, 12}},
      {"-", range(1, 12)},
      {"4-4, 4", {4, 4}},
      {" 2 ,, 1 ", {2, 1}},
      {"12-1", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const auto order = parse_page_order(c.text, 12);
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(*order, c.pages);
  }
}

TEST(PageOrderTest, RefusesWhatIsNotAPageOfTheDocument) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"1,13", "\"13\" names page 13, and the document has 12 pages"},
      {"0-2", "\"0-2\" names page 0, and the document has 12 pages"},
      {"2-x", "\"2-x\" is not a page or a range"},
      {"1-2-3", "\"1-2-3\" is not a page or a range"},
      {"", "the order names no page"},
      {" , ", "the order names no page"},
      {"1-12,1-12,1-4294967295",
       "\"1-4294967295\" names page 4294967295, and the document has "
       "12 pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const auto order = parse_page_order(c.text, 12);
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error(), c.error);
  }
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "1-1001,";
  const auto huge = parse_page_order(many, 1001);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the order lists more than 1000000 pages");
}

}  // namespace
}  // namespace orvane
