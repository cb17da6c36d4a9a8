#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(MergePages, TakesTheChosenPagesOfEachInputInOrder) {
  const TempDir dir;
  write_file(dir / "a.pdf", testing::text_pdf({"A1", "A2", "A3"}));
  write_file(dir / "b.pdf", testing::text_pdf({"B1", "B2"}));
  struct Case {
    const char* name;
    std::vector<MergeInput> inputs;
    std::string text;
  };
  const Case cases[] = {
      {"ranges", {{dir / "a.pdf", "1-2"}, {dir / "b.pdf", "2-"}}, "A1 A2 B2"},
      {"all of one", {{dir / "b.pdf", std::nullopt}, {dir / "a.pdf", "3"}}, "B1 B2 A3"},
      {"same file twice", {{dir / "a.pdf", "3"}, {dir / "a.pdf", "1"}}, "A3 A1"},
      {"nothing from one", {{dir / "a.pdf", "9"}, {dir / "b.pdf", "1"}}, "B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_pdfs(c.inputs, dir / "out.pdf");
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->input_files_count, c.inputs.size());
    const auto text = extract_document_text(dir / "out.pdf", std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    std::string shown;
    for (const PageText& page : text->pages) {
      if (!shown.empty()) shown += ' ';
      shown.append(page.text, 0, page.text.find('\n'));
    }
    EXPECT_EQ(shown, c.text);
    EXPECT_EQ(merged->total_pages, text->pages.size());
    const auto check =
        testing::run_process({"/usr/bin/qpdf", "--check", testing::host_path(dir / "out.pdf")});
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

}  // namespace
}  // namespace orvane
