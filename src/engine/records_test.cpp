#include <gtest/gtest.h>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

TEST(RecordJson, CompactFormKeepsRecordOrderAndShortestDoubles) {
  EXPECT_EQ(
      to_compact_json(InfoResult{"a.pdf", 3, 1000, "1.7", true, std::nullopt}),
      R"({"file_name":"a.pdf","total_pages":3,"file_size_bytes":1000,"pdf_version":"1.7","is_encrypted":true})");
  EXPECT_EQ(
      to_compact_json(InfoResult{"a.pdf", 3, 1000, "1.7", false, 2}),
      R"({"file_name":"a.pdf","total_pages":3,"file_size_bytes":1000,"pdf_version":"1.7","is_encrypted":false,"pages_without_text_layer":2})");
  EXPECT_EQ(
      to_compact_json(MergeResult{2, 5, "out.pdf", 2047, 1.234}),
      R"({"input_files_count":2,"total_pages":5,"output_file":"out.pdf","output_size_bytes":2047,"elapsed_ms":1.234})");
  EXPECT_EQ(to_compact_json(SplitResult{"a.pdf", {}, 0.0}),
            R"({"source_file":"a.pdf","generated_files":[],"elapsed_ms":0.0})");
  EXPECT_EQ(
      to_compact_json(CompressResult{1000, 600, 400, 40.0, 12.5, std::nullopt}),
      R"({"original_size_bytes":1000,"compressed_size_bytes":600,"bytes_saved":400,"compression_ratio_percent":40.0,"elapsed_ms":12.5})");
  EXPECT_EQ(to_compact_json(ExtractResult{1, 4, 1, "<a\"\\\n\x01/é>", 0.001}),
            "{\"total_pages\":1,\"character_count\":4,\"word_count\":1,"
            "\"text_preview\":\"<a\\\"\\\\\\n\\u0001/é>\",\"elapsed_ms\":0.001}");
}

TEST(RecordJson, IndentedFormPutsEachMemberOnItsOwnLine) {
  EXPECT_EQ(
      to_indented_json(SplitResult{"a.pdf", {"d/a_page_001.pdf", "d/a_page_003.pdf"}, 2.5}),
      "{\n  \"source_file\": \"a.pdf\",\n  \"generated_files\": [\n    \"d/a_page_001.pdf\",\n"
      "    \"d/a_page_003.pdf\"\n  ],\n  \"elapsed_ms\": 2.5\n}");
  // An empty list stays on its line as [] in the indented form too.
  EXPECT_EQ(
      to_indented_json(SplitResult{"a.pdf", {}, 0.0}),
      "{\n  \"source_file\": \"a.pdf\",\n  \"generated_files\": [],\n  \"elapsed_ms\": 0.0\n}");
}

TEST(RecordJson, ErrorBodyEscapesQuotesAndBackslashes) {
  EXPECT_EQ(error_json("Failed to parse PDF: x"), R"({"error":"Failed to parse PDF: x"})");
  // The expected text is a raw string, so its \t is a backslash and a t: the tab has been escaped.
  EXPECT_EQ(error_json("bad \"q\" \\ \t"), R"({"error":"bad \"q\" \\ \t"})");
}

TEST(DisplayPath, ReplacesWhatIsNotUnicodeAndKeepsTheRest) {
  EXPECT_EQ(display_path("dir/a.pdf"), "dir/a.pdf");
  EXPECT_EQ(display_path(testing::utf8_path("../r\xC3\xA9sum\xC3\xA9.pdf")),
            "../r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(display_path(testing::not_unicode_name("bad", ".pdf")), "bad\xEF\xBF\xBD.pdf");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
  // These bytes would encode U+D800. ED cannot be followed by A0, so each of the three bytes is
  // replaced on its own.
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(FileStem, FollowsTheLastExtensionRule) {
  // Only the last extension goes, and a leading dot does not start one. The fallback "doc" stands
  // in when the path has no usable last name ("/", "..", "") or the name is not Unicode.
  const struct {
    std::filesystem::path path;
    const char* stem;
  } cases[] = {
      {"report.pdf", "report"},
      {"dir/archive.2024.pdf", "archive.2024"},
      {"scan", "scan"},
      {".pdf", ".pdf"},
      {"dir/sub/", "sub"},
      {"/", "doc"},
      {"..", "doc"},
      {testing::not_unicode_name("bad", ".pdf"), "doc"},
      {"", "doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(display_path(c.path));
    EXPECT_EQ(file_stem_or(c.path, "doc"), c.stem);
  }
}

}  // namespace
}  // namespace orvane
