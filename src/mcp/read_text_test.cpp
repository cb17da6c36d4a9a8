/*
 * Checks the page ranges and the rendered answer against literal expected texts. The documents are
 * built in memory, so no PDF is read. The limits used fall inside a page, exactly between two
 * pages and exactly at the end.
 */
#include "mcp/read_text.h"

#include <gtest/gtest.h>

namespace orvane::mcp {
namespace {

DocumentText document(std::uint64_t total, std::vector<PageText> pages) {
  DocumentText text;
  text.record.total_pages = total;
  text.pages = std::move(pages);
  return text;
}

TEST(ReadText, PageRangeTextJoinsRuns) {
  const struct {
    std::vector<std::uint64_t> pages;
    const char* text;
  } cases[] = {{{}, ""}, {{4}, "4"}, {{1, 2, 3}, "1-3"}, {{1, 3, 4, 5, 9}, "1, 3-5, 9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page_range_text(c.pages), c.text);
  }
}

TEST(ReadText, MarkersAndLimits) {
  // The three pages take 33, 46 and 26 characters, markers included, which makes the 105 used
  // below; counting bytes would give 107, as ö and ß take two each. The marker of page 2 is 20
  // characters, so a limit of 28 leaves 8 for its text, and a limit of 33 leaves nothing for page
  // 3.
  const DocumentText text =
      document(5, {{2, true, "Zwei Größen\n\n"}, {3, false, ""}, {5, true, "Last\n\n"}});
  const std::string whole =
      "--- Page 2 of 5 ---\nZwei Größen\n\n"
      "--- Page 3 of 5 (its text cannot be read) ---\n"
      "--- Page 5 of 5 ---\nLast\n\n";
  EXPECT_EQ(render_read_text(text, 100000), whole);
  EXPECT_EQ(render_read_text(text, 105), whole);  // exactly the characters of the whole

  // The limit inside page 2 cuts after whole characters ("Zwei Grö").
  EXPECT_EQ(render_read_text(text, 28),
            "--- Page 2 of 5 ---\nZwei Grö\n"
            "[Stopped at the max_chars limit of 28 characters inside page 2 of 5. To read the "
            "rest, call pdf_read_text again with pages \"2-3, 5\" (page 2 starts again from its "
            "beginning) or \"3, 5\" for the pages after it, or with a larger max_chars.]\n");
  // The limit between pages names the pages left.
  EXPECT_EQ(render_read_text(text, 33),
            "--- Page 2 of 5 ---\nZwei Größen\n\n"
            "[Stopped at the max_chars limit of 33 characters before page 3 of 5. To read the "
            "rest, call pdf_read_text again with pages \"3, 5\", or with a larger max_chars.]\n");
  // The message for an empty selection is given whole, even under a limit shorter than it.
  EXPECT_EQ(render_read_text(document(5, {}), 10),
            "No page was chosen: the document has 5 pages. Give pages such as \"1-3, 5\", or "
            "leave pages out for every page.\n");
}

}  // namespace
}  // namespace orvane::mcp
