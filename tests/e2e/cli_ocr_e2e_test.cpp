// OCR from the command line: ocr's searchable PDF and its report, extract --ocr, and the errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::run_program;
using testing::TempDir;

TEST(OcrCommandLine, WritesTheSearchablePdfBesideTheScan) {
  const TempDir dir;
  testing::write_file(dir / "letter.pdf",
                      testing::read_file(testing::testdata("ocr/scan-letter.pdf")));
  const auto made = run_program({"ocr", "letter.pdf"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Pages Read     : 2 of 2\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("Words Added    : 26\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("Output Saved   : letter_ocr.pdf\n"), std::string::npos) << made.out;
  const auto text = run_program({"extract", "letter_ocr.pdf", "-o", "-"}, dir.path());
  EXPECT_TRUE(text.out.starts_with("Quarterly statement for account 4711\n")) << text.out;

  const auto json =
      run_program({"ocr", "letter.pdf", "-p", "2", "-o", "blank.pdf", "--json"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const auto record = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> members;
  for (const auto& [key, value] : record.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"source_file", "output_file", "total_pages", "pages_read",
                                      "pages_with_text", "word_count", "original_size_bytes",
                                      "output_size_bytes", "notes", "elapsed_ms"}));
  EXPECT_EQ(record["pages_read"], 1);
  EXPECT_EQ(record["word_count"], 0);  // the blank page
}

TEST(OcrCommandLine, ExtractReadsScansOnlyWhenAsked) {
  const TempDir dir;
  const std::string mixed = testing::testdata("ocr/scan-mixed.pdf").string();
  const auto plain = run_program({"extract", mixed, "-o", "-"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("Quarterly"), std::string::npos);
  const auto read = run_program({"extract", mixed, "--ocr", "-o", "-"}, dir.path());
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("\fQuarterly statement for account 4711\n"), std::string::npos)
      << read.out;

  const auto missing = run_program({"extract", mixed, "--ocr", "--lang", "xyz"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(
      missing.err.starts_with("ERROR: OCR failed: no language data for \"xyz\": looked for "))
      << missing.err;
  EXPECT_NE(missing.err.find("xyz.traineddata"), std::string::npos);
}

}  // namespace
}  // namespace orvane
