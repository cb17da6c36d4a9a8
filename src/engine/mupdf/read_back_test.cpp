#include "engine/mupdf/read_back.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/objstm/xref_check.h"
#include "testsupport.h"

namespace orvane::mupdf {
namespace {

// What MuPDF opens as written with the pages meant passes; what it must repair, or another page
// count, fails.
TEST(ReadBack, AcceptsWhatOpensWithoutRepairWithItsPages) {
  const testing::TempDir dir;
  const std::string two_pages = testing::text_pdf({"one", "two"});
  std::string wrong_offsets = two_pages;
  wrong_offsets.insert(wrong_offsets.find("2 0 obj"), "\n\n\n\n\n\n");
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pages;
    std::string expected;  // "ok", or what follows "the output failed its own check: "
  } cases[] = {
      {"as written", two_pages, 2, "ok"},
      {"another page count", two_pages, 3, "it holds 2 pages instead of 3"},
      {"offsets that need repair", wrong_offsets, 2, "it opens only when repaired"},
      {"no PDF", "plain text", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "out.pdf", c.bytes);
    const auto checked = check_read_back(dir / "out.pdf", c.pages, "");
    if (c.expected == "ok") {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().starts_with(std::string(k_failed_check) + c.expected))
          << checked.error();
    }
  }
}

}  // namespace
}  // namespace orvane::mupdf
