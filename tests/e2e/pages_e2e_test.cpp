// render, rotate, delete and reorder from the command line: outputs where the help says, the
// record as JSON, and usage errors for what cannot be done.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::run_program;

TEST(PagesCommandLine, EachCommandWritesItsDefaultOutputAndRecord) {
  const testing::TempDir dir;
  std::filesystem::copy_file(testing::testdata("sample.pdf"), dir / "doc.pdf");
  const struct {
    std::vector<std::string> args;
    const char* output;  // in the record, relative to the directory
    int total_pages;
  } cases[] = {
      {{"rotate", "doc.pdf", "-p", "2", "--angle", "270"}, "doc_rotated.pdf", 2},
      {{"delete", "doc.pdf", "-p", "1"}, "doc_edited.pdf", 1},
      {{"reorder", "doc.pdf", "--order", "2,1,1"}, "doc_reordered.pdf", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto args = c.args;
    args.push_back("--json");
    const auto result = run_program(args, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const auto record = nlohmann::json::parse(result.out);
    EXPECT_EQ(record["output_file"], c.output);
    EXPECT_EQ(record["total_pages"], c.total_pages);
    const auto checked =
        testing::run_process({"/usr/bin/qpdf", "--check", testing::host_path(dir / c.output)});
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
  const auto rendered =
      run_program({"render", "doc.pdf", "--dpi", "40", "--format", "jpeg"}, dir.path());
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_NE(rendered.out.find("Generated Images: 2 images (JPEG, 40 dpi)"), std::string::npos)
      << rendered.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "rendered_pages" / "doc_page_002.jpg"));
}

TEST(PagesCommandLine, WhatCannotBeDoneIsAUsageError) {
  const testing::TempDir dir;
  std::filesystem::copy_file(testing::testdata("sample.pdf"), dir / "doc.pdf");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"delete", "doc.pdf", "-p", "1-2"}, 2, "selects every page of doc.pdf"},
      {{"delete", "doc.pdf"}, 2, "--pages is required"},
      {{"rotate", "doc.pdf", "-p", "1", "--angle", "45"}, 2, "--angle"},
      {{"render", "doc.pdf", "--dpi", "601"}, 2, "--dpi"},
      {{"reorder", "doc.pdf", "--order", "3,1"},
       1,
       "ERROR: Invalid page order: \"3\" names page 3, and the document has 2 pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const auto result = run_program(c.args, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "doc_edited.pdf"));
}

}  // namespace
}  // namespace orvane
