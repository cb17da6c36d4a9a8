#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "copy_test_support.h"
#include "engine/engine.h"
#include "engine/mupdf/page_image.h"
#include "engine/ocr/recognizer.h"
#include "engine/ocr/text_layer.h"
#include "platform/platform.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::testdata;

// The words of the letter on the scanned test pages (testdata/ocr/make-scans.py), by line.
const std::vector<std::string> k_letter = {
    "Quarterly statement for account 4711",
    "The invoice was paid on the third of March.",
    "Please keep this letter with your records.",
    "Total amount due 1,250.00 EUR",
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The non-empty lines of `text`, each with its white space runs made single spaces.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) {
    std::istringstream words(line);
    std::string word, tidy;
    while (words >> word) tidy += (tidy.empty() ? "" : " ") + word;
    if (!tidy.empty()) lines.push_back(tidy);
  }
  return lines;
}

TEST(Ocr, SearchablePdfKeepsTheScanAndAddsItsWordsInReadingOrder) {
  const TempDir dir;
  const auto input = testdata("ocr/scan-letter.pdf");
  const auto output = dir / "letter_ocr.pdf";
  auto result = ocr_pdf(input, output, std::nullopt, OcrOptions{});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->total_pages, 2u);
  EXPECT_EQ(result->pages_read, 2u);
  EXPECT_EQ(result->pages_with_text, 0u);
  EXPECT_TRUE(result->notes.empty());
  EXPECT_EQ(result->word_count, 26u);

  // The input's bytes come first, unchanged, and the layer adds little.
  const std::string before = read_file(input);
  const std::string after = read_file(output);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_LE(after.size(), before.size() + before.size() / 50 + 2 * 20000);
  EXPECT_EQ(result->output_size_bytes, after.size());
  EXPECT_TRUE(testing::qpdf_check(output));

  // pdftotext and MuPDF read the same lines: one space between words, a line break between lines;
  // the blank page has no text.
  EXPECT_EQ(lines_of(testing::page_text(output, 1)), k_letter);
  EXPECT_EQ(testing::page_text(output, 2), "");
  auto text = extract_document_text(output, std::nullopt);
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_EQ(text->pages.size(), 2u);
  EXPECT_EQ(text->pages[0].text, joined(k_letter) + "\n");
  EXPECT_EQ(text->pages[1].text, "\n");

  // Every page looks exactly as before.
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(testing::render_page(output, page, 50), testing::render_page(input, page, 50));
  }
}

TEST(Ocr, PagesWithTextAreLeftAloneUnlessForced) {
  const TempDir dir;
  const auto input = testdata("ocr/scan-mixed.pdf");
  auto kept = ocr_pdf(input, dir / "kept.pdf", std::nullopt, OcrOptions{});
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->pages_with_text, 1u);
  EXPECT_EQ(kept->pages_read, 1u);
  EXPECT_EQ(lines_of(testing::page_text(dir / "kept.pdf", 2)), k_letter);

  OcrOptions force;
  force.force = true;
  auto forced = ocr_pdf(input, dir / "forced.pdf", "1", force);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(forced->pages_with_text, 0u);
  EXPECT_EQ(forced->pages_read, 1u);
  EXPECT_GT(forced->word_count, 0u);
}

// A page that draws a form that draws ten forms... twelve levels down is looked at for as long as
// the time bound on a page allows, then skipped with a note; the rest of the work goes on.
TEST(Ocr, APageTooSlowToDrawIsSkippedWithANote) {
  const TempDir dir;
  auto read =
      ocr_pdf(testdata("hostile/form-fan-out.pdf"), dir / "out.pdf", std::nullopt, OcrOptions{});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->pages_read, 0u);
  EXPECT_EQ(read->notes, std::vector<std::string>{"page 1: takes more than 10 seconds to draw"});
}

TEST(Ocr, OutputMayReplaceItsInput) {
  const TempDir dir;
  const auto file = dir / "scan.pdf";
  testing::write_file(file, read_file(testdata("ocr/scan-letter.pdf")));
  auto result = ocr_pdf(file, file, "1", OcrOptions{});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(lines_of(testing::page_text(file, 1)), k_letter);
}

TEST(Ocr, ExtractionReadsScannedPagesWhenAsked) {
  const auto input = testdata("ocr/scan-mixed.pdf");
  auto plain = extract_document_text(input, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->pages[1].text, "\n");

  RunOptions options;
  options.ocr = OcrOptions{};
  auto read = extract_document_text(input, std::nullopt, options);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->pages[0].text, plain->pages[0].text);
  EXPECT_EQ(read->pages[1].text, joined(k_letter) + "\n");
  EXPECT_EQ(read->record.word_count, plain->record.word_count + 26);

  auto record = extract_pdf_text(input, options);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->word_count, read->record.word_count);
  EXPECT_EQ(record->text_preview, read->record.text_preview);
}

TEST(Ocr, AScannedStatementGivesTheTableItsTextGives) {
  auto printed = extract_pdf_tables(testdata("tables/statement-ruled.pdf"), std::nullopt);
  ASSERT_TRUE(printed) << printed.error().message;
  ASSERT_EQ(printed->tables.size(), 1u);
  const auto scan = testdata("ocr/scan-statement.pdf");
  auto unread = extract_pdf_tables(scan, std::nullopt);
  ASSERT_TRUE(unread) << unread.error().message;
  EXPECT_TRUE(unread->tables.empty());

  RunOptions options;
  options.ocr = OcrOptions{};
  auto read = extract_pdf_tables(scan, std::nullopt, options);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->tables.size(), 1u);
  // Its rules found in the pixels, straightened, and kept out of the cells' text.
  EXPECT_EQ(read->tables[0].rows, printed->tables[0].rows);
}

TEST(Ocr, MissingLanguageDataNamesTheFileLookedFor) {
  const TempDir dir;
  struct Case {
    const char* languages;
    bool own_folder;
    const char* names;
  };
  for (const Case& c :
       {Case{"xyz", false, "xyz.traineddata"}, Case{"eng+deu", true, "eng.traineddata"},
        Case{"eng;rm", false, "not a language: \"eng;rm\""}}) {
    SCOPED_TRACE(c.languages);
    OcrOptions options;
    options.languages = c.languages;
    if (c.own_folder) options.tessdata = dir.path();
    auto result = ocr_pdf(testdata("ocr/scan-letter.pdf"), dir / "out.pdf", std::nullopt, options);
    ASSERT_FALSE(result);
    const std::string& message = result.error().message;
    EXPECT_EQ(result.error().kind, ErrorKind::not_found);
    EXPECT_TRUE(message.starts_with("OCR failed: ")) << message;
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    if (c.own_folder) {
      EXPECT_NE(message.find(display_path(dir.path())), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
  }
}

TEST(Ocr, InstalledLanguagesAreFoundAndCombined) {
  auto data = ocr::find_language_data({"eng+deu", {}});
  ASSERT_TRUE(data) << data.error();
  EXPECT_FALSE(data->folder.empty());
  auto recognizer = ocr::Recognizer::create(*data);
  EXPECT_TRUE(recognizer) << recognizer.error();
}

void aborts(void*) {
  std::abort();
}
void returns(void* data) {
  *static_cast<int*>(data) = 1;
}

TEST(Ocr, AnAbortInsideTheLibraryIsStoppedOnItsThread) {
  int ran = 0;
  EXPECT_TRUE(platform::run_stopping_abort(returns, &ran));
  EXPECT_EQ(ran, 1);
  for (int round = 0; round < 2; ++round) {  // the handler stays in place after one stop
    SCOPED_TRACE(round);
    EXPECT_FALSE(platform::run_stopping_abort(aborts, nullptr));
  }
  // And with pages after an abort, the worker starts a new engine.
  auto data = ocr::find_language_data({});
  ASSERT_TRUE(data);
  auto recognizer = ocr::Recognizer::create(*data);
  ASSERT_TRUE(recognizer) << recognizer.error();
  EXPECT_TRUE(recognizer->usable());
}

TEST(Ocr, RenderResolutionFollowsTheScanWithinBounds) {
  struct Case {
    double scan_dpi;
    float width, height;
    double dpi;
  };
  for (const Case& c :
       {Case{0, 612, 792, 300}, Case{200, 612, 792, 200}, Case{72, 612, 792, 100},
        Case{1200, 612, 792, 600}, Case{300, 7200, 7200, 102}, Case{300, 40000, 40000, 0}}) {
    SCOPED_TRACE(c.scan_dpi);
    SCOPED_TRACE(c.width);
    EXPECT_EQ(mupdf::render_dpi({false, c.scan_dpi, c.width, c.height}), c.dpi);
  }
}

TEST(Ocr, TextLayerStretchesEachWordToTheNextOnItsLine) {
  ocr::PageWords page;
  ocr::Line line;
  line.box = {100, 80, 400, 110};
  line.baseline_x1 = 100;
  line.baseline_y1 = 100;
  line.baseline_x2 = 400;
  line.baseline_y2 = 100;
  line.words = {{"Hi", {100, 80, 160, 100}, 95}, {"you", {200, 80, 400, 100}, 95}};
  page.lines.push_back(line);
  // 2 pixels a point, y upwards from a page 500 points high.
  const fz_matrix to_user{0.5f, 0, 0, -0.5f, 0, 500};
  EXPECT_EQ(ocr::text_layer_content(page, to_user, "F9"),
            "Q\nBT\n3 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n/F9 1 Tf\n"
            "15 0 0 15 50 450 Tm\n"
            // "Hi " reaches the next word: 100 pixels for 3 half-em advances of 15 pixels.
            "222.222 Tz <004800690020> Tj\n"
            "3.333 0 Td 444.444 Tz <0079006F0075> Tj\n"
            "ET\n");
  EXPECT_EQ(ocr::text_layer_content({}, to_user, "F9"), "");
}

}  // namespace
}  // namespace orvane
