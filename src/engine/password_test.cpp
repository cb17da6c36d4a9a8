#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::TempDir;

// Three pages ("Alpha page one", "Bravo page two", "Charlie page three"), AES-256, user password
// "open sesame", owner password "owner secret".
std::filesystem::path locked() {
  return testing::testdata("locked-3-pages.pdf");
}

RunOptions with_password(const char* password) {
  RunOptions options;
  options.password = password;
  return options;
}

std::string error_of(const auto& outcome) {
  return outcome ? "(success)" : outcome.error().message;
}

TEST(Password, WrongPasswordIsSaidPlainlyByEveryOperation) {
  const TempDir dir;
  const RunOptions wrong = with_password("guess");
  EXPECT_EQ(error_of(inspect_pdf(locked(), wrong)),
            "Failed to parse PDF: the password is not correct");
  EXPECT_EQ(error_of(extract_pdf_text(locked(), wrong)),
            "Failed to open PDF: the password is not correct");
  EXPECT_EQ(error_of(split_pdf(locked(), dir / "pages", std::nullopt, wrong)),
            "Failed to load PDF: the password is not correct");
  EXPECT_EQ(error_of(merge_pdfs({{locked(), std::nullopt}}, dir / "m.pdf", wrong)),
            "Failed to open " + display_path(locked()) + ": the password is not correct");
  EXPECT_EQ(error_of(compress_pdf(locked(), dir / "c.pdf", wrong)),
            "Failed to parse PDF: the password is not correct");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.pdf"));
}

TEST(Password, WithoutOneTheMessagesAreTheOldOnes) {
  const TempDir dir;
  EXPECT_EQ(error_of(extract_pdf_text(locked(), RunOptions{})),
            error_of(extract_pdf_text(locked())));
  EXPECT_EQ(error_of(split_pdf(locked(), dir / "p", std::nullopt, RunOptions{})),
            error_of(split_pdf(locked(), dir / "p", std::nullopt)));
  const auto info = inspect_pdf(locked(), RunOptions{});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->is_encrypted);
}

TEST(Password, OpensTheTablesOfAnEncryptedFile) {
  const auto without = extract_pdf_tables(locked(), std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message,
            "Failed to open PDF: the document is encrypted and needs a password");
  const auto found = extract_pdf_tables(locked(), std::nullopt, with_password("open sesame"));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->total_pages, 3u);
  EXPECT_EQ(found->pages_scanned, 3u);
}

TEST(Password, OpensForInspectAndExtract) {
  const auto info = inspect_pdf(locked(), with_password("open sesame"));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->total_pages, 3u);
  EXPECT_TRUE(info->is_encrypted);
  const auto text = extract_pdf_text(locked(), with_password("open sesame"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->word_count, 9u);
  // The owner password opens it too.
  EXPECT_TRUE(extract_pdf_text(locked(), with_password("owner secret")));
}

TEST(Password, SplitAndMergeWriteWithoutEncryption) {
  const TempDir dir;
  const auto split =
      split_pdf(locked(), dir / "pages", std::string("1, 3"), with_password("open sesame"));
  ASSERT_TRUE(split) << split.error().message;
  ASSERT_EQ(split->generated_files.size(), 2u);
  const auto page = extract_pdf_text(path_from_utf8(split->generated_files[1]));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->text_preview, "Charlie page three\n\n");
  EXPECT_FALSE(inspect_pdf(path_from_utf8(split->generated_files[0]))->is_encrypted);

  const auto merged = merge_pdfs({{locked(), std::string("2-")}, {locked(), std::string("1")}},
                                 dir / "merged.pdf", with_password("open sesame"));
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->total_pages, 3u);
  const auto text = extract_pdf_text(dir / "merged.pdf");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->text_preview, "Bravo page two\n\nCharlie page three\n\nAlpha page one\n\n");
  EXPECT_FALSE(inspect_pdf(dir / "merged.pdf")->is_encrypted);
  const auto check =
      testing::run_process({"/usr/bin/qpdf", "--check", testing::host_path(dir / "merged.pdf")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(Password, CompressKeepsTheEncryptionAndItsPassword) {
  const TempDir dir;
  const auto compressed = compress_pdf(locked(), dir / "c.pdf", with_password("open sesame"));
  ASSERT_TRUE(compressed) << compressed.error().message;
  // Its page tree now sits in encrypted object streams: only the password shows the pages.
  EXPECT_FALSE(inspect_pdf(dir / "c.pdf"));
  const auto info = inspect_pdf(dir / "c.pdf", with_password("open sesame"));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->is_encrypted);
  EXPECT_FALSE(extract_pdf_text(dir / "c.pdf"));
  const auto text = extract_pdf_text(dir / "c.pdf", with_password("open sesame"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->word_count, 9u);
  const auto check = testing::run_process(
      {"/usr/bin/qpdf", "--password=open sesame", "--check", testing::host_path(dir / "c.pdf")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
}  // namespace orvane
