#include "engine/qpdf/output_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testsupport.h"

namespace orvane::qpdf {
namespace {

std::string check(const std::string& bytes, std::uint64_t pages) {
  const testing::TempDir dir;
  testing::write_file(dir / "out.pdf", bytes);
  std::FILE* file = std::fopen((dir / "out.pdf").string().c_str(), "r+b");
  if (file == nullptr) return "cannot open";
  const auto checked = check_written_pdf(file, pages);
  std::fclose(file);
  return checked ? "ok" : checked.error();
}

// What a reader would have to repair, or a page count other than the one meant, fails the check.
TEST(OutputCheck, AcceptsOnlyWhatOpensAsWrittenWithItsPages) {
  const std::string two_pages = testing::text_pdf({"one", "two"});
  std::string no_size = two_pages;
  no_size.erase(no_size.find("/Size "),
                no_size.find('/', no_size.find("/Size ") + 1) - no_size.find("/Size "));
  std::string moved_table = two_pages;
  moved_table.insert(moved_table.find("xref\n"), "\n\n\n");
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pages;
    std::string expected;  // "ok", or the start of the error
  } cases[] = {
      {"as written", two_pages, 2, "ok"},
      {"another page count", two_pages, 3,
       "the output failed its own check: it holds 2 pages instead of 3"},
      {"no /Size", no_size, 2, "the output failed its own check: "},
      {"table not where startxref says", moved_table, 2, "the output failed its own check: "},
      {"cut short", two_pages.substr(0, two_pages.size() / 2), 2,
       "the output failed its own check: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = check(c.bytes, c.pages);
    if (c.expected == "ok") {
      EXPECT_EQ(got, "ok");
    } else {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), std::string(k_failed_check).size()) << "says what failed";
    }
  }
}

}  // namespace
}  // namespace orvane::qpdf
