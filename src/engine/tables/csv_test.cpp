#include "engine/tables/csv.h"

#include <gtest/gtest.h>

namespace orvane::tables {
namespace {

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"1,619.73 CR", "\"1,619.73 CR\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"a\rb", "\"a\rb\""},
      {" leading", "\" leading\""},
      {"trailing ", "\"trailing \""},
      {"in between", "in between"},
      {"£5 – €6", "£5 – €6"},
  };
  for (const auto& [field, written] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(csv_text({{field}}), written + "\r\n");
  }
}

TEST(Csv, RowsEndWithCrLf) {
  EXPECT_EQ(csv_text({{"Date", "Paid in", ""}, {"03 Sep", "", "1,908.39 CR"}}),
            "Date,Paid in,\r\n03 Sep,,\"1,908.39 CR\"\r\n");
  EXPECT_EQ(csv_text({}), "");
}

TEST(Csv, FileNamesSortInDocumentOrder) {
  struct Case {
    std::vector<std::uint64_t> first_pages;
    std::uint64_t total_pages;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{1, 1, 3}, 5, {"s_p001_t01.csv", "s_p001_t02.csv", "s_p003_t01.csv"}},
      {{7}, 1200, {"s_p0007_t01.csv"}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total_pages);
    EXPECT_EQ(csv_file_names("s", c.first_pages, c.total_pages), c.names);
  }

  // Table numbers take the digits of the most tables one page starts.
  for (const std::size_t most : {11u, 101u}) {
    SCOPED_TRACE(most);
    std::vector<std::uint64_t> first_pages(most, 2);
    first_pages.push_back(3);
    const std::vector<std::string> names = csv_file_names("s", first_pages, 3);
    ASSERT_EQ(names.size(), most + 1);
    const std::string width = most > 100 ? "00" : "0";
    EXPECT_EQ(names.front(), "s_p002_t" + width + "1.csv");
    EXPECT_EQ(names[most - 1], "s_p002_t" + std::to_string(most) + ".csv");
    EXPECT_EQ(names.back(), "s_p003_t" + width + "1.csv");
  }
}

}  // namespace
}  // namespace orvane::tables
