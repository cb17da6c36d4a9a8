#include <gtest/gtest.h>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::build_pdf;
using testing::TempDir;
using testing::write_file;

std::string pdf_with_encrypt(const std::string& encrypt_entry, const std::string& extra_object) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                      extra_object.empty() ? "null" : extra_object,
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  return build_pdf(objects, encrypt_entry);
}

TEST(Inspect, ReportsPagesVersionSizeAndName) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pages;
    const char* version;
  } cases[] = {
      {"three.pdf", testing::text_pdf({"one", "two", "three"}), 3, "1.4"},
      {"one.pdf",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 "", "1.7"),
       1, "1.7"},
      {"odd-version.pdf",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 "", "2.0"),
       1, "2.0"},
  };
  std::filesystem::create_directories(dir / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "sub" / c.name, c.bytes);
    const auto info = inspect_pdf(dir / "sub" / c.name);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->file_name, c.name);
    EXPECT_EQ(info->total_pages, c.pages);
    EXPECT_EQ(info->pdf_version, c.version);
    EXPECT_EQ(info->file_size_bytes, c.bytes.size());
    EXPECT_FALSE(info->is_encrypted);
  }
}

TEST(Inspect, EncryptEntryThatResolvesToADictionaryMeansEncrypted) {
  // The dictionaries are not real security handlers: opening needs a password MuPDF cannot guess,
  // and the page tree stays readable.
  const std::string zeros = "<" + std::string(64, '0') + ">";
  const std::string handler =
      "<< /Filter /Standard /V 1 /R 2 /O " + zeros + " /U " + zeros + " /P -4 >>";
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    bool encrypted;
  } cases[] = {
      {"by reference", pdf_with_encrypt("/Encrypt 3 0 R", handler), true},
      {"in place", pdf_with_encrypt("/Encrypt " + handler, ""), true},
      {"dangling reference", pdf_with_encrypt("/Encrypt 9 0 R", ""), false},
      {"reference to a number", pdf_with_encrypt("/Encrypt 3 0 R", "42"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "e.pdf", c.bytes);
    const auto info = inspect_pdf(dir / "e.pdf");
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->is_encrypted, c.encrypted);
    EXPECT_EQ(info->total_pages, 1u);
  }
}

TEST(Inspect, FileNeedingAUserPasswordStillInspects) {
  const auto info = inspect_pdf(testing::testdata("user-password.pdf"));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->is_encrypted);
  EXPECT_EQ(info->total_pages, 1u);
}

TEST(Inspect, FailuresNameTheirCause) {
  TempDir dir;
  write_file(dir / "notes.pdf", "just some text, not a PDF\n");
  const struct {
    const char* name;
    std::filesystem::path path;
    const char* prefix;
  } cases[] = {
      {"missing", dir / "missing.pdf", "Cannot read file metadata: "},
      {"directory", dir.path(), "Failed to parse PDF: "},
      {"text file", dir / "notes.pdf", "Failed to parse PDF: "},
      {"empty path", "", "Cannot read file metadata: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = inspect_pdf(c.path);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().message.starts_with(c.prefix)) << info.error().message;
    EXPECT_GT(info.error().message.size(), std::string_view(c.prefix).size()) << "detail missing";
  }
}

TEST(Inspect, PageCountsOfRealFilesMatchQpdf) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus)) {
    if (entry.path().extension() != ".pdf") continue;
    const auto qpdf =
        testing::run_process({"/usr/bin/qpdf", "--show-npages", testing::host_path(entry.path())});
    if (qpdf.status != 0) continue;  // damaged or password-protected: qpdf has no answer to compare
    SCOPED_TRACE(entry.path().string());
    const auto info = inspect_pdf(entry.path());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(std::to_string(info->total_pages) + "\n", qpdf.out);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace orvane
