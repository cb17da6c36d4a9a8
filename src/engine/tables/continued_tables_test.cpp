#include "engine/tables/continued_tables.h"

#include <gtest/gtest.h>

#include <tuple>

namespace orvane::tables {
namespace {

using Rows = std::vector<Row>;

// A table of `rows` whose columns are apart at `gutters`.
PageTable table(Rows rows, std::vector<std::pair<float, float>> gutters) {
  PageTable t;
  t.rows = std::move(rows);
  t.gutters = std::move(gutters);
  return t;
}

const Row k_header = {"Date", "Description", "Amount"};
const std::vector<std::pair<float, float>> k_columns = {{80, 110}, {300, 340}};
// The same columns, each strip somewhat narrower or wider where other text stands.
const std::vector<std::pair<float, float>> k_columns_again = {{90, 105}, {280, 320}};
const std::vector<std::pair<float, float>> k_other_columns = {{150, 170}, {400, 420}};

const Row k_a = {"03 Sep", "Rent", "500.00"};
const Row k_b = {"04 Sep", "Gas", "61.20"};
const Row k_c = {"05 Sep", "Water", "20.00"};

using Joined = std::tuple<std::uint32_t, std::uint32_t, Rows>;  // first and last page, rows

std::vector<Joined> joined(std::vector<PageTables> pages) {
  std::vector<Joined> out;
  for (JoinedTable& t : join_continued(std::move(pages)))
    out.emplace_back(t.first_page, t.last_page, std::move(t.rows));
  return out;
}

TEST(ContinuedTables, TheFirstTableOfAPageMayContinueTheLastOfThePageBefore) {
  struct Case {
    const char* name;
    std::vector<PageTables> pages;
    std::vector<Joined> tables;
  };
  const std::vector<Case> cases = {
      {"under the header repeated, which is kept once",
       {{1, {table({k_header, k_a}, k_columns)}}, {2, {table({k_header, k_b}, k_other_columns)}}},
       {{1, 2, {k_header, k_a, k_b}}}},
      {"in the same columns",
       {{1, {table({k_header, k_a}, k_columns)}}, {2, {table({k_b, k_c}, k_columns_again)}}},
       {{1, 2, {k_header, k_a, k_b, k_c}}}},
      {"over three pages",
       {{4, {table({k_header, k_a}, k_columns)}},
        {5, {table({k_header, k_b}, k_columns)}},
        {6, {table({k_c}, k_columns)}}},
       {{4, 6, {k_header, k_a, k_b, k_c}}}},
      {"not in other columns",
       {{1, {table({k_header, k_a}, k_columns)}}, {2, {table({k_b}, k_other_columns)}}},
       {{1, 1, {k_header, k_a}}, {2, 2, {k_b}}}},
      {"not with another number of columns",
       {{1, {table({k_header, k_a}, k_columns)}}, {2, {table({{"04 Sep", "61.20"}}, {{80, 110}})}}},
       {{1, 1, {k_header, k_a}}, {2, 2, {{"04 Sep", "61.20"}}}}},
      {"not over a page that is not the next one",
       {{1, {table({k_header, k_a}, k_columns)}}, {3, {table({k_header, k_b}, k_columns)}}},
       {{1, 1, {k_header, k_a}}, {3, 3, {k_header, k_b}}}},
      {"not over a page without tables",
       {{1, {table({k_header, k_a}, k_columns)}},
        {2, {}},
        {3, {table({k_header, k_b}, k_columns)}}},
       {{1, 1, {k_header, k_a}}, {3, 3, {k_header, k_b}}}},
      {"not from the first table of the page before when another follows it, nor into the second "
       "table of a page",
       {{1,
         {table({k_header, k_a}, k_columns),
          table({{"Total", "500.00"}, {"Due", "0.00"}}, {{200, 250}})}},
        {2, {table({{"x", "y"}, {"1", "2"}}, {{100, 120}}), table({k_header, k_b}, k_columns)}}},
       {{1, 1, {k_header, k_a}},
        {1, 1, {{"Total", "500.00"}, {"Due", "0.00"}}},
        {2, 2, {{"x", "y"}, {"1", "2"}}},
        {2, 2, {k_header, k_b}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(c.pages), c.tables);
  }
}

}  // namespace
}  // namespace orvane::tables
