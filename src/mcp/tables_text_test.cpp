/*
 * Checks render_tables by parsing its answer back as JSON, with room for everything and then at
 * two tight limits. statement supplies two tables whose 300-letter cells make single rows dominate
 * the length, so that each tight limit stops the answer at a known row.
 */
#include "mcp/tables_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::mcp {
namespace {

TablesResult statement() {
  TablesResult result;
  result.source_file = "statement.pdf";
  result.total_pages = 9;
  result.pages_scanned = 9;
  result.tables.push_back({1,
                           2,
                           {{"Date", "Description", "Amount"},
                            {"03 Sep", std::string(300, 'a'), "(1,619.73)"},
                            {"04 Sep", std::string(300, 'b'), "£2.00"}}});
  result.tables.push_back(
      {5, 5, {{"Item", "Total"}, {"Desk lamp", "12,50 €"}, {std::string(300, 'c'), "1.00"}}});
  return result;
}

TEST(RenderTables, WholeWhenItFits) {
  const auto json = nlohmann::json::parse(render_tables(statement(), 100'000));
  EXPECT_EQ(json["tables_found"], 2);
  EXPECT_FALSE(json.contains("truncated"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json["tables"][0]["rows"][0], (nlohmann::json{"Date", "Description", "Amount"}));
  EXPECT_EQ(json["tables"][1]["first_page"], 5);
}

// At the limit: whole rows only, valid JSON, and a note that says where to go on.
TEST(RenderTables, StopsAtTheLimitAndSaysWhereToGoOn) {
  struct Case {
    std::uint64_t max_chars;
    std::size_t tables, rows_of_last;
    const char* note;
  };
  const std::string whole = render_tables(statement(), 100'000);
  // The head with its blank note takes 421 characters, and the head of table 1 brings that to 474;
  // its rows bring it to 506, 833 and 1155. So 900 stops after two rows, and 1160 holds table 1
  // but not the 53 characters of the next table's head.
  const std::vector<Case> cases = {
      {1160, 1, 3,
       "Stopped at the max_chars limit of 1160 characters before table 2 of 2 (page 5). To read "
       "on, call pdf_extract_tables again with pages \"5-9\", or with a larger max_chars."},
      {900, 1, 2,
       "Stopped at the max_chars limit of 900 characters inside table 1 of 2 (pages 1-2), after 2 "
       "of its 3 rows. To read on, call pdf_extract_tables again with pages \"1-9\", or with a "
       "larger max_chars."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_chars);
    const std::string text = render_tables(statement(), c.max_chars);
    // size() counts bytes, which are never fewer than the characters the limit counts.
    EXPECT_LE(text.size(), c.max_chars);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["truncated"], true);
    EXPECT_EQ(json["tables_found"], 2);
    // ASSERT ends the test on a wrong count, so back() is not reached on an empty array.
    ASSERT_EQ(json["tables"].size(), c.tables);
    EXPECT_EQ(json["tables"].back()["rows"].size(), c.rows_of_last);
    EXPECT_EQ(json["note"], c.note);
  }
}

}  // namespace
}  // namespace orvane::mcp
