#include "main/reports.h"

#include <gtest/gtest.h>

#include "main/styled.h"

namespace orvane::cli {
namespace {

// The frame above and below a report. The parentheses matter: with braces the 60 would be taken as
// a character, giving the two-character string "<=".
const std::string eq60(60, '=');

// Style members are given in order: colour, bold, dimmed. Bold red must come out as "1;31", and a
// style without a colour must add no colour code.
TEST(Styled, RendersStylesBeforeTheColour) {
  EXPECT_EQ(styled("ERROR:", Style{Colour::red, true}, true), "\x1b[1;31mERROR:\x1b[0m");
  EXPECT_EQ(styled("x", Style{std::nullopt, false, true}, true), "\x1b[2mx\x1b[0m");
  EXPECT_EQ(styled("x", Style{Colour::bright_blue}, true), "\x1b[94mx\x1b[0m");
  EXPECT_EQ(styled("x", Style{Colour::red, true}, false), "x");
  // Even with colour on, a style with nothing set adds no escape sequence.
  EXPECT_EQ(styled("x", k_plain, true), "x");
}

// Each row gives the variables that are set, whether output is a terminal, and the expected
// answer. The rows with two variables fix the precedence: a CLICOLOR_FORCE of "1" beats NO_COLOR,
// while "0" counts as not forcing and lets NO_COLOR decide. CLICOLOR "1" does not turn colour on
// for redirected output.
TEST(Styled, ColourDecisionFollowsTheEnvironmentThenTheTerminal) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    bool terminal;
    bool colour;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "0"}}, true, true},
      {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", ""}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR", "1"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + (c.terminal ? " terminal" : " redirected"));
    // Keeps an unset variable (nullopt) apart from one set to an empty string, since NO_COLOR
    // counts by its presence alone.
    const auto env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(decide_colour(env, c.terminal), c.colour);
  }
}

TEST(Reports, NumberFormats) {
  // Whole kilobytes are cut off, not rounded: 2047 / 1024 is 1.999 and still gives 1.
  EXPECT_EQ(kb_whole(1023), "0");
  EXPECT_EQ(kb_whole(2047), "1");
  EXPECT_EQ(kb_one_decimal(1536), "1.5");
  EXPECT_EQ(kb_one_decimal(0), "0.0");
  EXPECT_EQ(two_decimals(12.3), "12.30");
  // The double nearest to 0.005 lies slightly above it, so two decimals round up to 0.01.
  EXPECT_EQ(two_decimals(0.005), "0.01");
}

TEST(Reports, CompressReportShowsSizesInKilobytesAndThePercentage) {
  EXPECT_EQ(render_compress_report(CompressResult{1000, 600, 400, 40.0, 3.14159, std::nullopt},
                                   "out.pdf", false),
            eq60 +
                "\n\u2705 Compression Completed in 3.14 ms!\nOriginal Size  : 1.0 KB\n"
                "Compressed     : 0.6 KB\nBytes Saved    : 0.4 KB (40.0%)\n"
                "Output Saved   : out.pdf\n" +
                eq60 + "\n");
  EXPECT_NE(render_compress_report(CompressResult{1000, 1000, 0, 0.0, 1, std::nullopt}, "o", false)
                .find("Bytes Saved    : 0.0 KB (0.0%)\n"),
            std::string::npos);
}

TEST(Reports, CompressReportAddsTheImagesOnlyInImageMode) {
  const auto report = [](std::optional<ImageSummary> images) {
    return render_compress_report(CompressResult{1000, 600, 400, 40.0, 1, std::move(images)}, "o",
                                  false);
  };
  EXPECT_EQ(report(std::nullopt).find("Images"), std::string::npos);
  ImageSummary ebook{.level = "ebook",
                     .ppi = 150,
                     .jpeg_quality = 65,
                     .images = 40,
                     .images_resampled = 37,
                     .target_size_bytes = std::nullopt,
                     .target_met = false,
                     .notes = {"image 9 0 R: too large; kept as it is"}};
  ImageSummary lossless{.level = "lossless",
                        .ppi = 0,
                        .jpeg_quality = 0,
                        .images = 0,
                        .images_resampled = 0,
                        .target_size_bytes = 5000,
                        .target_met = true,
                        .notes = {}};
  ImageSummary missed = ebook;
  missed.level = "screen";
  missed.target_size_bytes = 500;
  const std::vector<std::pair<ImageSummary, std::string>> cases = {
      {ebook,
       "Bytes Saved    : 0.4 KB (40.0%)\nImages: 37 of 40 resampled to 150 ppi\n"
       "  \u26A0\uFE0F image 9 0 R: too large; kept as it is\nOutput Saved   : o\n"},
      {lossless,
       "Images: kept as they are (lossless)\nTarget Size    : 4.9 KB reached at lossless\n"},
      {missed,
       "Target Size    : 0.5 KB not reached, even at screen: this output is the smallest "
       "made\n"}};
  for (const auto& [images, lines] : cases) {
    SCOPED_TRACE(lines);
    EXPECT_NE(report(images).find(lines), std::string::npos) << report(images);
  }
}

TEST(Reports, SplitReportListsAtMostFiveFiles) {
  // Makes n paths, d/a_page_001.pdf onwards. The fixed "00" keeps the numbers three digits wide
  // for n up to 9.
  const auto files = [](int n) {
    std::vector<std::string> list;
    for (int i = 1; i <= n; ++i) list.push_back("d/a_page_00" + std::to_string(i) + ".pdf");
    return list;
  };
  // Five files is the boundary: all are listed and no "more" line follows. With seven, five are
  // listed and 7 - 5 = 2 are summed up. A null `more` means that line must be absent.
  const struct {
    int files;
    int listed;
    const char* more;
  } cases[] = {
      {0, 0, nullptr}, {1, 1, nullptr}, {5, 5, nullptr}, {7, 5, "  ... and 2 more files\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string report =
        render_split_report(SplitResult{"a.pdf", files(c.files), 1.5}, false);
    EXPECT_NE(report.find("Generated Files: " + std::to_string(c.files) + " files\n"),
              std::string::npos);
    std::size_t listed = 0;
    // Counts the listed files by their indented icon; starting again at `at + 1` stops the same
    // match from being found twice.
    for (std::size_t at = report.find("  \U0001F4C4 "); at != std::string::npos;
         at = report.find("  \U0001F4C4 ", at + 1)) {
      ++listed;
    }
    EXPECT_EQ(listed, static_cast<std::size_t>(c.listed));
    EXPECT_EQ(report.find("more files") != std::string::npos, c.more != nullptr);
    if (c.more != nullptr) {
      EXPECT_NE(report.find(c.more), std::string::npos);
    }
  }
  EXPECT_NE(render_split_report(SplitResult{"a.pdf", {}, 0}, true)
                .find("Generated Files: \x1b[1m0\x1b[0m files\n"),
            std::string::npos);
}

TEST(Reports, MergeAndInfoReportsColourTheirValues) {
  EXPECT_EQ(render_merge_report(MergeResult{2, 5, "m.pdf", 2047, 12.3}, true),
            "\x1b[32m" + eq60 +
                "\x1b[0m\n\u2705 Merge Completed in 12.30 ms!\n"
                "Total Pages    : \x1b[1m5\x1b[0m\nOutput Size    : \x1b[36m1\x1b[0m KB\n"
                "Output Saved   : \x1b[32mm.pdf\x1b[0m\n\x1b[32m" +
                eq60 + "\x1b[0m\n");
  const std::string info =
      render_info_report(InfoResult{"a.pdf", 3, 1536, "1.7", true, std::nullopt}, true);
  EXPECT_NE(info.find("File Name   : \x1b[1;37ma.pdf\x1b[0m\n"), std::string::npos);
  EXPECT_NE(info.find("File Size   : 1.5 KB\n"), std::string::npos);
  EXPECT_NE(info.find("Encrypted   : \x1b[31mYES (Locked)\x1b[0m\n"), std::string::npos);
  EXPECT_NE(info.find("Encrypted   : \x1b[31mYES (Locked)\x1b[0m\n\x1b[36m" + eq60),
            std::string::npos);
  EXPECT_NE(render_info_report(InfoResult{"a.pdf", 3, 1, "1.7", false, std::nullopt}, false)
                .find("Encrypted   : NO (Clean)\n"),
            std::string::npos);
  // The pages without a text layer, when counted: a hint to OCR only when there are some.
  EXPECT_NE(render_info_report(InfoResult{"a.pdf", 3, 1, "1.7", false, 2}, true)
                .find("Without Text: \x1b[33m2\x1b[0m of 3 pages (ocr makes them searchable)\n"),
            std::string::npos);
  EXPECT_NE(render_info_report(InfoResult{"a.pdf", 1, 1, "1.7", false, 0}, false)
                .find("Encrypted   : NO (Clean)\nWithout Text: 0 of 1 page\n="),
            std::string::npos);
}

// Control characters in names and messages reach the terminal escaped: a line feed cannot start a
// line of its own, an escape sequence cannot steer the terminal.
TEST(Reports, NamesShowTheirControlCharactersEscaped) {
  const std::string name = "a\nb\x1b[2Jc\x7f\xc2\x9b.pdf";
  const std::string escaped = "a\\nb\\u001b[2Jc\\u007f\\u009b.pdf";
  EXPECT_NE(render_info_report(InfoResult{name, 1, 1, "1.7", false, std::nullopt}, false)
                .find("File Name   : " + escaped + "\n"),
            std::string::npos);
  EXPECT_NE(render_merge_report(MergeResult{1, 1, name, 1, 1.0}, false)
                .find("Output Saved   : " + escaped + "\n"),
            std::string::npos);
  EXPECT_NE(render_split_report(SplitResult{name, {name}, 1.0}, false)
                .find("  \U0001F4C4 " + escaped + "\n"),
            std::string::npos);
  // The announcement takes a path: made from UTF-8, as the command line makes it on every system.
  EXPECT_EQ(render_merge_announcement(1, path_from_utf8(name), false),
            "\U0001F4D1 Merging 1 PDF files into " + escaped + "...\n");
  EXPECT_EQ(render_error_line("Failed to open " + name + ": x", false),
            "ERROR: Failed to open " + escaped + ": x\n");
  // Text beyond ASCII is kept as it is.
  EXPECT_EQ(render_error_line("Über résumé 報告", false), "ERROR: Über résumé 報告\n");
}

TEST(Reports, ExtractReportOfAnEmptyDocumentLeavesAnEmptyPreviewLine) {
  const std::string report = render_extract_report(ExtractResult{0, 0, 0, "", 0.0}, false);
  // The preview keeps its own line even when empty, so two line feeds separate the dashes from the
  // closing frame.
  EXPECT_NE(report.find(std::string(60, '-') + "\n\n" + eq60 + "\n"), std::string::npos);
}

TEST(Reports, TablesReportListsTheFilesWithRowsColumnsAndPages) {
  TablesResult result{"s.pdf", 12, 12, {}, 8.5};
  // The first two numbers are the first and last page of the table. The heading row counts as a
  // row, so this table has 3 rows and 2 columns.
  result.tables.push_back({1, 2, {{"Date", "Amount"}, {"03 Sep", "1.00"}, {"04 Sep", "2.00"}}});
  // A table that starts and ends on the same page is reported as "page 5", not as a range.
  result.tables.push_back({5, 5, {{"a", "b", "c"}}});
  EXPECT_EQ(render_tables_report(result, {"out/s_p001_t01.csv", "out/s_p005_t01.csv"}, true),
            "\x1b[32m" + eq60 +
                "\x1b[0m\n\u2705 Tables Extracted in 8.50 ms!\n"
                "Tables Found   : \x1b[1m2\x1b[0m\nPages Scanned  : 12 of 12\n"
                "  \U0001F4C4 out/s_p001_t01.csv  (3 rows \u00D7 2 columns, pages 1-2)\n"
                "  \U0001F4C4 out/s_p005_t01.csv  (1 rows \u00D7 3 columns, page 5)\n\x1b[32m" +
                eq60 + "\x1b[0m\n");
  // None found: the report says why there may be none.
  EXPECT_NE(render_tables_report(TablesResult{"scan.pdf", 3, 3, {}, 1.0}, {}, false)
                .find("Tables Found   : 0\nPages Scanned  : 3 of 3\nNo table found. Only text is "
                      "read: scanned pages without a text layer give none.\n"),
            std::string::npos);
}

TEST(Reports, BannerAndAnnouncements) {
  const std::string banner = render_banner(8080, false);
  EXPECT_NE(banner.find("\U0001F5A5\uFE0F  Web HUD Dashboard   : http://127.0.0.1:8080\n"),
            std::string::npos);
  // The banner closes with a blank line, hence the second line feed.
  EXPECT_TRUE(banner.ends_with("\U0001F449 Press Ctrl+C to terminate cleanly.\n\n"));
  EXPECT_EQ(render_merge_announcement(3, "out.pdf", true),
            "\U0001F4D1 Merging \x1b[33m3\x1b[0m PDF files into \x1b[36mout.pdf\x1b[0m...\n");
  // Only the label is coloured; the message after it stays plain.
  EXPECT_EQ(render_error_line("Failed", true), "\x1b[1;31mERROR:\x1b[0m Failed\n");
  EXPECT_EQ(render_error_line("Failed", false), "ERROR: Failed\n");
}

}  // namespace
}  // namespace orvane::cli
