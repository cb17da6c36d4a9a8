#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::build_pdf;
using testing::pages_pdf;
using testing::TempDir;
using testing::write_file;

// A stream object: its dictionary (with /Length and `extra` entries) and its data.
std::string stream_object(const std::string& data, const std::string& extra = {}) {
  // /Length counts `data` alone: the line feeds after "stream" and before "endstream" lie outside
  // it, so empty data gives /Length 0.
  return "<< /Length " + std::to_string(data.size()) + " " + extra + " >>\nstream\n" + data +
         "\nendstream";
}

// `text` goes into a PDF literal string unescaped, so it must hold no backslash and no unbalanced
// parenthesis. An empty text still gives a complete text object that shows an empty string.
std::string shows(const std::string& text) {
  return stream_object("BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET");
}

ExtractResult extract_ok(const std::filesystem::path& file) {
  auto result = extract_pdf_text(file);
  if (!result) ADD_FAILURE() << result.error().message;
  return result.value_or(ExtractResult{});
}

ExtractResult extract_bytes(const std::string& pdf) {
  const TempDir dir;
  write_file(dir / "in.pdf", pdf);
  return extract_ok(dir / "in.pdf");
}

TEST(ExtractText, JoinsPagesEachClosedByALineFeed) {
  // The two empty pages differ: one shows an empty string, the other has no operators at all. Both
  // must come out the same.
  const ExtractResult r = extract_bytes(
      pages_pdf({shows("One alpha"), shows("Two beta"), shows(""), stream_object("")}));
  EXPECT_EQ(r.total_pages, 4u);
  // Each line ends in a line feed and each page adds one more: an empty page adds just that.
  EXPECT_EQ(r.text_preview, "One alpha\n\nTwo beta\n\n\n\n");
  // Line feeds count as characters: 9 + 2 for the first page, 8 + 2 for the second, and 1 for each
  // empty page make 23.
  EXPECT_EQ(r.character_count, 23u);
  EXPECT_EQ(r.word_count, 4u);
  EXPECT_GT(r.elapsed_ms, 0.0);
}

// A text object too long to be read at once is read in pieces: each character once, when it is
// filled and stroked (render mode 2) too, and the same text as when it is short enough to be read
// whole; text that clips (mode 7) is read whole.
TEST(ExtractText, ALongTextObjectGivesEachCharacterOnce) {
  std::string words;
  for (int i = 0; i < 8000; ++i) words += "word ";
  const auto shown = [&](const char* mode) {
    return extract_bytes(pages_pdf({stream_object(std::string("BT /F1 1 Tf ") + mode +
                                                  " Tr 10 700 Td (" + words + ") Tj ET")}));
  };
  const ExtractResult filled = shown("0");
  EXPECT_EQ(filled.word_count, 8000u);
  EXPECT_EQ(filled.text_preview.substr(0, 20), "word word word word ");
  for (const char* mode : {"2", "7"}) {
    SCOPED_TRACE(mode);
    const ExtractResult r = shown(mode);
    EXPECT_EQ(r.character_count, filled.character_count);
    EXPECT_EQ(r.word_count, filled.word_count);
    EXPECT_EQ(r.text_preview, filled.text_preview);
  }
}

// The page text is what the page's content shows; annotation appearances are not part of it.
TEST(ExtractText, AnnotationAppearancesAddNoText) {
  const std::string note = stream_object(
      "BT /F1 10 Tf 2 2 Td (Note) Tj ET",
      "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 3 0 R >> >>");
  // The string never closes, so running this appearance as page content would hit a syntax error.
  // Together with `note` it covers both a readable and an unreadable appearance.
  const std::string broken = stream_object("BT /F1 10 Tf (Lost Tj ET } ]",
                                           "/Type /XObject /Subtype /Form /BBox [0 0 100 20]");
  // The position in this list is the object number: the annotations are 6, 7 and 8, `note` is 9
  // and `broken` is 10. The link has no appearance.
  const ExtractResult r = extract_bytes(build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
      ">> /Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R] >>",
      shows("Body"),
      "<< /Type /Annot /Subtype /FreeText /Rect [72 600 172 620] /Contents (Note) /DA (/F1 10 Tf) "
      "/AP << /N 9 0 R >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [72 500 172 520] /AP << /N 10 0 R >> >>",
      "<< /Type /Annot /Subtype /Link /Rect [72 400 172 420] /A << /S /URI /URI (x) >> >>",
      note,
      broken,
  }));
  EXPECT_EQ(r.text_preview, "Body\n\n");
}

// An unreadable page still counts in total_pages but adds no text, not even the line feed that an
// empty page adds.
TEST(ExtractText, PageWhoseContentCannotBeReadContributesNothing) {
  struct Case {
    const char* name;
    std::string middle_page;
  };
  // In several cases (Two) is a well-formed string beside the error, and in the stray delimiters
  // case it is shown before the error comes. Such text must be dropped with its page, not kept as
  // a partial result.
  const Case cases[] = {
      {"unterminated string", stream_object("BT /F1 12 Tf 72 720 Td (Two beta Tj ET")},
      {"stray delimiters", stream_object("BT /F1 12 Tf 72 720 Td (Two) Tj ET } ] >> ) {{")},
      {"Flate data that does not inflate",
       stream_object("BT /F1 12 Tf (Two) Tj ET", "/Filter /FlateDecode")},
      {"font selection without a name", stream_object("BT 12 Tf 72 720 Td (Two) Tj ET")},
      {"font selection with a number for a name",
       stream_object("BT 5 12 Tf 72 720 Td (Two) Tj ET")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractResult r =
        extract_bytes(pages_pdf({shows("One alpha"), c.middle_page, shows("Three gamma")}));
    EXPECT_EQ(r.total_pages, 3u);
    EXPECT_EQ(r.text_preview, "One alpha\n\nThree gamma\n\n");
    // 9 + 2 for the first page and 11 + 2 for the third; the middle page adds 0.
    EXPECT_EQ(r.character_count, 24u);
    EXPECT_EQ(r.word_count, 4u);
  }
}

// The pages' content reaches MuPDF's interpreter through a stream object added to the document in
// memory. Here the cross-reference table leaves out the last object (the third page's content, so
// the added object takes its number) and points the font at the wrong object: reading the first
// page repairs the table, and the real object must come back untouched with the rest.
TEST(ExtractText, PagesAfterARepairOfTheDocumentReadTheirOwnContent) {
  std::string pdf = pages_pdf({shows("One alpha"), shows("Two beta"), shows("Three gamma")});
  // Three pages make 9 objects, and the table also has an entry for object 0, hence 10 entries.
  const std::size_t xref = pdf.rfind("xref\n0 10\n");
  ASSERT_NE(xref, std::string::npos);
  const std::size_t entries = xref + std::string("xref\n0 10\n").size();
  // A classic cross-reference entry has a fixed width of 20 bytes, line end included, and begins
  // with a 10-digit offset. Entry n therefore starts at entries + n * 20.
  constexpr std::size_t k_entry = 20;
  // Only the offset digits are copied, from entry 4 to entry 3, so the length stays the same and
  // the erase below still finds entry 9 in its place.
  pdf.replace(entries + 3 * k_entry, 10, pdf.substr(entries + 4 * k_entry, 10));  // font -> page
  pdf.erase(entries + 9 * k_entry, k_entry);                                      // no object 9
  // The header shrinks by one byte, which would shift the positions counted from `entries`; that
  // is why it is changed after them.
  pdf.replace(xref, 10, "xref\n0 9\n");
  // /Size is one more than the highest object number, so it must drop to 9 along with the table,
  // whose last entry is now object 8.
  pdf.replace(pdf.find("/Size 10"), 8, "/Size 9");

  const ExtractResult r = extract_bytes(pdf);
  EXPECT_EQ(r.total_pages, 3u);
  EXPECT_EQ(r.text_preview, "One alpha\n\nTwo beta\n\nThree gamma\n\n");
}

TEST(ExtractText, DocumentWithoutPagesIsAnError) {
  const TempDir dir;
  write_file(dir / "in.pdf", build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"}));
  const auto r = extract_pdf_text(dir / "in.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to open PDF: the page tree holds no pages");
}

// CJK fonts that the PDF does not embed load MuPDF's CJK substitute font; without one (a MuPDF
// built without it) they fall back to a one-byte font and their two-byte codes become garbage.
TEST(ExtractText, IdentityHFontDecodesThroughItsToUnicodeMap) {
  // Maps the two-byte codes 0001, 0002 and 0003 to U+4E2D, U+6587 and U+0041. With Identity-H the
  // codes alone say nothing about the characters, so the text can come only from this map.
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <0001> <4E2D> <0002> <6587> <0003> <0041> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  const ExtractResult r = extract_bytes(build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      stream_object("BT /F1 12 Tf 72 720 Td <000100020003> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /DescendantFonts "
      "[6 0 R] /ToUnicode 7 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 >>",
      stream_object(to_unicode),
      "<< /Type /FontDescriptor /FontName /SimSun /Flags 4 /FontBBox [0 0 1000 1000] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
  }));
  EXPECT_EQ(r.text_preview, "\u4E2D\u6587A\n\n");
  // Counts characters, not UTF-8 bytes: three characters and two line feeds make 5, where the
  // bytes would be 9.
  EXPECT_EQ(r.character_count, 5u);
}

// The font has no /ToUnicode here: the text has to come from the predefined CMap named in
// /Encoding and the Japan1 character collection. The 14 bytes shown are seven two-byte codes.
TEST(ExtractText, PredefinedCjkCMapDecodesWithoutAnEmbeddedFont) {
  const ExtractResult r = extract_bytes(build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      stream_object("BT /F1 24 Tf 72 700 Td <65E5672C8A9E30C630AD30B930C8> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H "
      "/DescendantFonts [6 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [-123 -257 1001 910] "
      "/ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>",
  }));
  EXPECT_EQ(r.text_preview, "\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8\n\n");  // 日本語テキスト
}

TEST(ExtractText, RealIdentityHDocumentGivesItsChineseText) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const ExtractResult r =
      extract_ok(*corpus / "debian-docs/texlive-lang-chinese/texlive-zh-cn.pdf");
  EXPECT_EQ(r.total_pages, 45u);
  EXPECT_NE(r.text_preview.find("\u6307\u5357"), std::string::npos) << r.text_preview;  // 指南
  // Neither replacement characters nor the encoding's name may stand in for decoded text. These
  // checks see just the preview, while the word count below covers the whole document.
  EXPECT_EQ(r.text_preview.find("\uFFFD"), std::string::npos);
  EXPECT_EQ(r.text_preview.find("Identity-H"), std::string::npos);
  EXPECT_GT(r.word_count, 10000u);
}

// 60 pages "page01" to "page60": enough for several workers, and the preview shows their order.
TEST(ExtractText, LargeDocumentKeepsPageOrder) {
  std::vector<std::string> contents;
  std::string joined;
  for (int page = 1; page <= 60; ++page) {
    // The zero padding makes each label 6 characters long, so a page adds 8 with its two line
    // feeds.
    const std::string label = (page < 10 ? "page0" : "page") + std::to_string(page);
    // Page 30 selects a font without a name and so adds nothing, which checks that a dropped page
    // does not disturb the order of its neighbours.
    contents.push_back(page == 30 ? stream_object("BT 12 Tf (x) Tj ET") : shows(label));
    if (page != 30) joined += label + "\n\n";
  }
  const ExtractResult r = extract_bytes(pages_pdf(contents));
  EXPECT_EQ(r.total_pages, 60u);
  EXPECT_EQ(r.word_count, 59u);
  EXPECT_EQ(r.character_count, joined.size());
  // The 59 readable pages give 472 characters, so the preview is cut at 300: 37 whole pages (01 to
  // 29 and 31 to 38) take 296, and the last 4 are the "page" of page39.
  EXPECT_EQ(r.text_preview, joined.substr(0, 300) + "...");
}

// A page tree that lists some pages as dictionaries of its own rather than by reference: the
// workers after the first cannot find those by object number and read the tree themselves.
TEST(ExtractText, PagesListedWithoutReferencesKeepTheirOrder) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const std::string page_dict =
      "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>";
  std::string kids;
  std::string joined;
  constexpr int k_pages = 24;
  for (int page = 1; page <= k_pages; ++page) {
    const std::string label = "page" + std::to_string(page);
    joined += label + "\n\n";
    objects.push_back(shows(label));
    const std::string contents = std::to_string(objects.size()) + " 0 R";
    if (page % 3 == 0) {
      kids += "<< " + page_dict + " /Contents " + contents + " >> ";
    } else {
      objects.push_back("<< " + page_dict + " /Contents " + contents + " >>");
      kids += std::to_string(objects.size()) + " 0 R ";
    }
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(k_pages) + " >>";
  const ExtractResult r = extract_bytes(build_pdf(objects));
  EXPECT_EQ(r.total_pages, static_cast<std::uint64_t>(k_pages));
  EXPECT_EQ(r.word_count, static_cast<std::uint64_t>(k_pages));
  EXPECT_EQ(r.character_count, joined.size());
  EXPECT_EQ(r.text_preview, joined.size() > 300 ? joined.substr(0, 300) + "..." : joined);
}

TEST(ExtractText, ConcurrentCallsGiveTheSameResults) {
  const TempDir dir;
  std::vector<std::string> many;
  for (int page = 0; page < 40; ++page) many.push_back(shows("page " + std::to_string(page)));
  write_file(dir / "many.pdf", pages_pdf(many));
  write_file(dir / "bad.pdf",
             pages_pdf({shows("One"), stream_object("BT (x Tj ET"), shows("Three")}));
  write_file(dir / "text.pdf", testing::text_pdf({"Alpha beta", "Gamma"}));
  std::vector<std::filesystem::path> files = {dir / "many.pdf", dir / "bad.pdf", dir / "text.pdf",
                                              dir / "missing.pdf"};
  if (const auto corpus = testing::corpus_dir()) {
    files.push_back(*corpus / "pdfjs-tests/tracemonkey.pdf");
  }

  std::vector<std::string> expected;
  for (const auto& file : files) {
    const auto r = extract_pdf_text(file);
    expected.push_back(r ? std::to_string(r->total_pages) + "/" + std::to_string(r->word_count) +
                               "/" + std::to_string(r->character_count) + "/" + r->text_preview
                         : r.error().message);
  }

  constexpr int k_threads = 6;
  std::vector<std::vector<std::string>> seen(k_threads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& file = files[(i + static_cast<std::size_t>(t)) % files.size()];
            const auto r = extract_pdf_text(file);
            seen[static_cast<std::size_t>(t)].push_back(
                file.filename().string() + ": " +
                (r ? std::to_string(r->total_pages) + "/" + std::to_string(r->word_count) + "/" +
                         std::to_string(r->character_count) + "/" + r->text_preview
                   : r.error().message));
          }
        }
      });
    }
  }
  for (int t = 0; t < k_threads; ++t) {
    ASSERT_EQ(seen[static_cast<std::size_t>(t)].size(), 3 * files.size());
    for (std::size_t n = 0; n < seen[static_cast<std::size_t>(t)].size(); ++n) {
      const std::size_t i = (n % files.size() + static_cast<std::size_t>(t)) % files.size();
      EXPECT_EQ(seen[static_cast<std::size_t>(t)][n],
                files[i].filename().string() + ": " + expected[i]);
    }
  }
}

TEST(ExtractText, FailsToOpenWithAReason) {
  const TempDir dir;
  write_file(dir / "notes.pdf", std::string(200, 'x') + "\nplain text, not a PDF\n");
  write_file(dir / "empty.pdf", "");
  write_file(dir / "damaged.pdf", "%PDF-1.4\n" + std::string(500, '\x01') + "\n");
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string message;  // the whole message, or its beginning when it ends in "("
  };
  const Case cases[] = {
      {"missing file", dir / "missing.pdf",
       "Failed to open PDF: cannot open " + display_path(dir / "missing.pdf") +
           ": No such file or directory"},
      {"directory", dir.path(),
       "Failed to open PDF: cannot open " + display_path(dir.path()) + ": Is a directory"},
      {"empty file", dir / "empty.pdf", "Failed to open PDF: the file is empty, not a PDF"},
      {"not a PDF", dir / "notes.pdf", "Failed to open PDF: not a PDF file ("},
      {"damaged beyond repair", dir / "damaged.pdf",
       "Failed to open PDF: the PDF is damaged beyond repair ("},
      {"user password", testing::testdata("user-password.pdf"),
       "Failed to open PDF: the document is encrypted and needs a password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = extract_pdf_text(c.file);
    ASSERT_FALSE(r.has_value());
    if (c.message.ends_with("(")) {
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
      EXPECT_TRUE(r.error().message.ends_with(")")) << r.error().message;
      EXPECT_GT(r.error().message.size(), c.message.size() + 1) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(ExtractText, EncryptedDocumentsOpenWhenNoUserPasswordIsNeeded) {
  EXPECT_EQ(extract_ok(testing::testdata("owner-password-only.pdf")).text_preview,
            "Locked text\n\n");
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const auto r = extract_pdf_text(
      *corpus /
      "py-pdf-sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Failed to open PDF: the document is encrypted and needs a password");
}

// MuPDF warns about every one of these; none of it may reach the console.
TEST(ExtractText, NothingReachesStandardOutputOrError) {
  const TempDir dir;
  // One readable page, then three that fail in different ways: a string that never closes, data
  // that is not Flate, and a font missing from the resources.
  write_file(dir / "bad.pdf", pages_pdf({shows("One"), stream_object("BT (x Tj ET } ]"),
                                         stream_object("xx", "/Filter /FlateDecode"),
                                         stream_object("BT /F9 12 Tf (y) Tj ET")}));
  write_file(dir / "notes.pdf", "plain text\n");
  write_file(dir / "damaged.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\n");

  // Output still buffered from earlier must reach the real console now, or it would be flushed
  // into the capture file and fail the test.
  std::fflush(stdout);
  std::fflush(stderr);
  // The redirection works on descriptors 1 and 2 rather than on the C++ streams, so it also
  // catches what a C library writes. These duplicates are what restores the console afterwards.
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const std::filesystem::path capture = dir / "console.txt";
  const int sink = open(capture.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Checked before the descriptors are replaced, so that a failure here is still printed on the
  // console.
  ASSERT_GE(sink, 0);
  dup2(sink, 1);
  // Both descriptors share the one open file and its offset, so output and error text follow each
  // other instead of overwriting.
  dup2(sink, 2);
  // No expectations belong inside the redirected part: GoogleTest would print their failures into
  // the capture file.
  for (const char* name : {"bad.pdf", "notes.pdf", "damaged.pdf", "missing.pdf"}) {
    std::ignore = extract_pdf_text(dir / name);
  }
  std::ignore = extract_pdf_text(testing::testdata("user-password.pdf"));
  // Text the calls left in the stdio buffers must go to the capture file before the descriptors
  // are restored; otherwise it would escape to the console unnoticed.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(sink);
  // Read after the console is back, so that a failure and the captured text are visible.
  EXPECT_EQ(testing::read_file(capture), "");
}

}  // namespace
}  // namespace orvane
