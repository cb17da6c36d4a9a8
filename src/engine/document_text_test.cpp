#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/text_stats.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_file;

// Nothing is put between pages: an extracted page ends in a line feed, so no word can join two
// pages and a count over the whole equals the sum of the page counts.
std::string joined(const DocumentText& text) {
  std::string all;
  for (const PageText& page : text.pages) all += page.text;
  return all;
}

// Records every report; checks that they come in order.
class RecordingSink final : public ProgressSink {
 public:
  void progress(std::uint64_t done, std::uint64_t total) override {
    // Reports may come from either of the engine's workers.
    const std::lock_guard lock(mutex_);
    if (!calls.empty()) {
      EXPECT_GE(done, calls.back().first);
    }
    calls.emplace_back(done, total);
  }
  // Pairs of done and total. Read without the lock, so only once the extraction has returned and
  // its helper thread is joined.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;

 private:
  std::mutex mutex_;
};

TEST(DocumentText, EveryPageKeptAndCountedAsExtractCountsIt) {
  const TempDir dir;
  std::vector<std::string> texts;
  for (int i = 1; i <= 9; ++i) texts.push_back("Page " + std::to_string(i) + " says hello");
  write_file(dir / "a.pdf", testing::text_pdf(texts));

  RecordingSink sink;
  RunOptions options;
  options.progress = &sink;
  const auto text = extract_document_text(dir / "a.pdf", std::nullopt, options);
  ASSERT_TRUE(text) << text.error().message;
  const auto plain = extract_pdf_text(dir / "a.pdf");
  ASSERT_TRUE(plain);
  ASSERT_EQ(text->pages.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(text->pages[i].page, i + 1);
    EXPECT_TRUE(text->pages[i].extracted);
    EXPECT_EQ(text->pages[i].text, texts[i] + "\n\n");
  }
  EXPECT_EQ(text->record.total_pages, plain->total_pages);
  EXPECT_EQ(text->record.word_count, plain->word_count);
  EXPECT_EQ(text->record.character_count, plain->character_count);
  EXPECT_EQ(text->record.text_preview, plain->text_preview);
  EXPECT_EQ(count_text(joined(*text)).words, plain->word_count);
  ASSERT_FALSE(sink.calls.empty());
  EXPECT_EQ(sink.calls.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{9}));
  EXPECT_EQ(sink.calls.back(), std::make_pair(std::uint64_t{9}, std::uint64_t{9}));
}

TEST(DocumentText, ChosenPagesOnlyInAscendingOrder) {
  const TempDir dir;
  write_file(dir / "a.pdf", testing::text_pdf({"One", "Two words", "Three more words", "Four"}));
  struct Case {
    const char* pages;
    std::vector<std::uint64_t> numbers;
    std::uint64_t words;
  };
  const Case cases[] = {
      {"3, 1", {1, 3}, 4}, {"2-", {2, 3, 4}, 6}, {"9", {}, 0}, {"", {}, 0}, {"-2", {1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    const auto text = extract_document_text(dir / "a.pdf", std::string(c.pages));
    ASSERT_TRUE(text) << text.error().message;
    std::vector<std::uint64_t> numbers;
    for (const PageText& page : text->pages) numbers.push_back(page.page);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(text->record.total_pages, 4u);
    EXPECT_EQ(text->record.word_count, c.words);
  }
}

TEST(DocumentText, UnreadablePageIsMarkedAndEmpty) {
  const TempDir dir;
  const std::string good = "BT /F1 12 Tf (Good one) Tj ET";
  const std::string bad = "BT /F1 12 Tf (Two beta Tj ET";
  write_file(
      dir / "a.pdf",
      testing::build_pdf(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
           "<< /Font << /F1 7 0 R >> >> /Contents 4 0 R >>",
           "<< /Length " + std::to_string(good.size()) + " >>\nstream\n" + good + "\nendstream",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
           "<< /Font << /F1 7 0 R >> >> /Contents 6 0 R >>",
           "<< /Length " + std::to_string(bad.size()) + " >>\nstream\n" + bad + "\nendstream",
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  const auto text = extract_document_text(dir / "a.pdf", std::nullopt);
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_EQ(text->pages.size(), 2u);
  EXPECT_TRUE(text->pages[0].extracted);
  EXPECT_EQ(text->pages[0].text, "Good one\n\n");
  EXPECT_FALSE(text->pages[1].extracted);
  EXPECT_EQ(text->pages[1].text, "");
}

TEST(DocumentText, FailsAsExtractFails) {
  const TempDir dir;
  const auto missing = extract_document_text(dir / "missing.pdf", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, extract_pdf_text(dir / "missing.pdf").error().message);
}

// On every document of the corpus that opens without a password, the kept pages are exactly the
// text that extract counts.
TEST(DocumentText, CorpusPagesAreTheCountedText) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  std::ifstream list(*corpus / "SUBSET.tsv");
  std::string line;
  std::getline(list, line);  // header
  int checked = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string path, pages, password;
    std::getline(fields, path, '\t');
    // Read only to get to the third column; the expected page count comes from extract_pdf_text.
    std::getline(fields, pages, '\t');
    std::getline(fields, password, '\t');
    SCOPED_TRACE(path);
    RunOptions options;
    // Both calls get the row's password; a row without one leaves it empty, which means none is
    // given.
    options.password = password;
    const auto plain = extract_pdf_text(*corpus / path, options);
    const auto text = extract_document_text(*corpus / path, std::nullopt, options);
    // A document may fail to open, but then in both calls. After this, testing `plain` alone is
    // enough to know that `text` holds a value too.
    ASSERT_EQ(plain.has_value(), text.has_value());
    if (!plain) continue;
    // Holds with unreadable pages as well, since they are kept with empty text and add nothing to
    // the counts.
    EXPECT_EQ(text->pages.size(), plain->total_pages);
    EXPECT_EQ(text->record.word_count, plain->word_count);
    EXPECT_EQ(text->record.character_count, plain->character_count);
    // Recounts from the joined text, where the record adds up counts made page by page.
    const TextCounts counts = count_text(joined(*text));
    EXPECT_EQ(counts.words, plain->word_count);
    EXPECT_EQ(counts.characters, plain->character_count);
    ++checked;
  }
  // Without this, an empty or unreadable list would pass with nothing compared. Only documents
  // that opened are counted, and at least 11 are needed.
  EXPECT_GT(checked, 10);
}

}  // namespace
}  // namespace orvane
