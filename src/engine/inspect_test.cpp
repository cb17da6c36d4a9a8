#include <gtest/gtest.h>

#include "engine/deflate.h"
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

// One page drawing `content`, with `resources`, and `more` objects from number 5 on.
std::string one_page(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
          " /Contents 4 0 R >>",
      content};
  objects.insert(objects.end(), more.begin(), more.end());
  return build_pdf(objects);
}

std::string stream(const std::string& data, const std::string& dict = {}) {
  return "<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data +
         "\nendstream";
}

TEST(Inspect, CountsPagesWithoutTextLayerWhenAsked) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string with_font = "<< /Font << /F1 5 0 R >> >>";
  const std::string drawing(700, ' ');
  std::string deflated =
      ZlibCodec(6).compress("BT /F1 12 Tf 72 700 Td (Deflated) Tj ET", 1000).value_or("");
  const auto form = [](const std::string& data, const std::string& resources) {
    return stream(data, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + resources);
  };
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t without;
  } cases[] = {
      {"Tj", one_page(stream("BT /F1 12 Tf 72 700 Td (Hello) Tj ET"), with_font, {font}), 0},
      {"TJ and a hex string",
       one_page(stream("BT /F1 12 Tf [<48> -20 (i)] TJ ET"), with_font, {font}), 0},
      {"quote operator", one_page(stream("BT /F1 12 Tf 14 TL (Hi) ' ET"), with_font, {font}), 0},
      {"Flate content", one_page(stream(deflated, "/Filter /FlateDecode"), with_font, {font}), 0},
      {"text after a long drawing",
       one_page(stream("q 1 0 0 1 0 0 cm" + drawing + "Q BT /F1 9 Tf (late) Tj ET"), with_font,
                {font}),
       0},
      {"scan: an image and no font",
       one_page(stream("q 612 0 0 792 0 0 cm /Im0 Do Q"), "<< /XObject << /Im0 5 0 R >> >>",
                {stream("\xff",
                        "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                        "/ColorSpace /DeviceGray /BitsPerComponent 8")}),
       1},
      {"a font but only drawing", one_page(stream("0 0 m 100 100 l S"), with_font, {font}), 1},
      {"only empty strings",
       one_page(stream("BT /F1 12 Tf () Tj [()] TJ <> Tj ET"), with_font, {font}), 1},
      {"string in an inline image's data",
       one_page(stream("BI /W 4 /H 1 /BPC 8 /CS /G ID (ab) Tj EI"), with_font, {font}), 1},
      {"text in a drawn form",
       one_page(stream("/Fm1 Do"), "<< /XObject << /Fm1 6 0 R >> >>",
                {font, form("BT /F1 12 Tf (In a form) Tj ET", "/Resources " + with_font)}),
       0},
      {"text in a form using the page's fonts, its name escaped",
       one_page(stream("/F#6Dx Do"), "<< /Font << /F1 5 0 R >> /XObject << /Fmx 6 0 R >> >>",
                {font, form("BT /F1 12 Tf (Inherited) Tj ET", "")}),
       0},
      {"text in a form never drawn",
       one_page(stream("0 0 m 1 1 l S"), "<< /XObject << /Fm1 6 0 R >> >>",
                {font, form("BT /F1 12 Tf (Unused) Tj ET", "/Resources " + with_font)}),
       1},
      {"a form that draws itself",
       one_page(stream("/Fm1 Do"), "<< /XObject << /Fm1 5 0 R >> >>",
                {form("/Fm1 Do",
                      "/Resources << /Font << /F1 6 0 R >> /XObject << /Fm1 5 0 R "
                      ">> >>"),
                 font}),
       1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "page.pdf", c.bytes);
    RunOptions counting;
    counting.count_text_layers = true;
    const auto info = inspect_pdf(dir / "page.pdf", counting);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->pages_without_text_layer, c.without);
    const auto plain = inspect_pdf(dir / "page.pdf");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_FALSE(plain->pages_without_text_layer);
  }
}

// Pages in a row, each with Flate content: what one page's scan leaves unread (here the long
// tail after the first page's text) must not reach the next page's.
TEST(Inspect, CountsEachPageOfARowOnItsOwnContent) {
  std::string tail;
  for (std::uint32_t x = 1; tail.size() < 6000; x = x * 1103515245u + 12345u)
    tail += std::to_string(x >> 8) + " 0 m ";
  const auto deflated = [](const std::string& content) {
    const std::string data = ZlibCodec(6).compress(content, 1 << 16).value_or("");
    return stream(data, "/Filter /FlateDecode");
  };
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 "
                                      "/Resources << /Font << /F1 9 0 R >> >> >>"};
  for (int page = 0; page < 3; ++page) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(6 + page) + " 0 R >>");
  }
  objects.push_back(deflated("BT /F1 12 Tf (First) Tj ET " + tail + "S"));
  objects.push_back(deflated("0 0 m 100 100 l S"));
  objects.push_back(deflated("BT /F1 12 Tf (Third) Tj ET"));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  TempDir dir;
  write_file(dir / "row.pdf", build_pdf(objects));
  RunOptions counting;
  counting.count_text_layers = true;
  const auto info = inspect_pdf(dir / "row.pdf", counting);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->total_pages, 3u);
  EXPECT_EQ(info->pages_without_text_layer, 1u);
}

TEST(Inspect, GivesNoCountWhereTheContentCannotBeDecrypted) {
  RunOptions counting;
  counting.count_text_layers = true;
  const auto locked = inspect_pdf(testing::testdata("user-password.pdf"), counting);
  ASSERT_TRUE(locked) << locked.error().message;
  EXPECT_FALSE(locked->pages_without_text_layer);
  const auto sample = inspect_pdf(testing::testdata("sample.pdf"), counting);
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_EQ(sample->pages_without_text_layer, 0u);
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
