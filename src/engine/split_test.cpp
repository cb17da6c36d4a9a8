#include <gtest/gtest.h>

#include "copy_test_support.h"
#include "engine/engine.h"

namespace orvane {
namespace {

using testing::k_helvetica;
using testing::OpenedPdf;
using testing::text_stream;

// Three pages sharing one resource dictionary that holds three fonts and an image: page one uses
// F1 after an inline image whose samples could pass for the end of the image and a hex string, page
// two F2, page three F3 and the image.
std::string shared_resources_pdf() {
  using namespace std::string_literals;
  // The image is 4 by 2 samples of 8 bits, so its data is exactly 8 bytes: 00, space, E, I, space,
  // <, 80, 81. A scanner that stops at the first EI would take the < for the start of a hex string
  // and could miss /F1 after it. The `s` suffix is needed because a plain char pointer would end
  // the string at the zero byte.
  const std::string inline_content =
      "q 40 0 0 20 200 100 cm BI /W 4 /H 2 /BPC 8 /CS /G ID \x00 EI <\x80\x81\nEI Q "
      "BT /F1 24 Tf 30 100 Td (P1) Tj ET"s;
  const std::string image_content =
      "q 50 0 0 50 200 100 cm /Im0 Do Q BT /F3 24 Tf 30 100 Td (P3) Tj ET";
  // The references count on position: the first string is object 1, the shared resources are
  // object 6, the fonts 7 to 9, the image 10 and the page contents 11 to 13. Inserting an object
  // in the middle means renumbering the references to those after it.
  return testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 200] >>",
      "<< /Type /Page /Parent 2 0 R /Resources 6 0 R /Contents 11 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Resources 6 0 R /Contents 12 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Resources 6 0 R /Contents 13 0 R >>",
      "<< /Font << /F1 7 0 R /F2 8 0 R /F3 9 0 R >> /XObject << /Im0 10 0 R >> "
      "/ProcSet [/PDF /Text /ImageB] >>",
      k_helvetica,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 2 >>\nstream\n\x40\xC0\nendstream",
      "<< /Length " + std::to_string(inline_content.size()) + " >>\nstream\n" + inline_content +
          "\nendstream",
      text_stream("P2", "F2"),
      "<< /Length " + std::to_string(image_content.size()) + " >>\nstream\n" + image_content +
          "\nendstream",
  });
}

// Twenty pages under two page-tree nodes that hand down MediaBox, CropBox, Rotate and Resources;
// some pages set their own, and page 5 is listed twice (21 pages). The second node is written as
// an object of its own or in place in its parent's Kids. Pages 3, 12, 14 and 20 link to named
// destinations on pages 3, 12 and 15 (one through a dictionary) and to a name that does not exist.
std::string tree_pdf(bool second_node_in_place) {
  const auto kids = [](int first, int last) {
    std::string refs;
    for (int page = first; page <= last; ++page) refs += std::to_string(6 + page) + " 0 R ";
    return refs;
  };
  const std::string second_node = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids(11, 20) +
                                  "11 0 R] /Count 11 /Rotate 180 /Resources 6 0 R >>";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 47 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R " + (second_node_in_place ? second_node : "5 0 R") +
          "] /Count 21 /MediaBox [0 0 300 200] /Rotate 90 /Resources << /Font << /F1 4 0 R >> >> "
          ">>",
      "<< /Type /Pages /Parent 2 0 R /Kids [" + kids(1, 10) +
          "] /Count 10 /CropBox [0 0 250 200] >>",
      k_helvetica,
      second_node_in_place ? "<< /Unused true >>" : second_node,
      "<< /Font << /F1 4 0 R >> >>",
  };
  for (int page = 1; page <= 20; ++page) {
    std::string dict = "<< /Type /Page /Parent " + std::to_string(page <= 10 ? 3 : 5) +
                       " 0 R /Contents " + std::to_string(26 + page) + " 0 R ";
    if (page % 3 == 0) dict += "/Rotate 0 ";
    if (page % 4 == 0) dict += "/MediaBox [0 0 200 100] ";
    if (page == 3 || page == 12 || page == 14 || page == 20)
      dict += "/Annots [48 0 R 49 0 R 50 0 R 51 0 R] ";
    objects.push_back(dict + ">>");
  }
  for (int page = 1; page <= 20; ++page)
    objects.push_back(text_stream(std::string(1, 'P').append(std::to_string(page))));
  const auto link = [](const std::string& name) {
    return "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] /A << /S /GoTo /D (" +
           name + ") >> >>";
  };
  objects.insert(objects.end(),
                 {"<< /Names [(p12) [18 0 R /Fit] (p15) 52 0 R (p3) [9 0 R /Fit]] >>", link("p3"),
                  link("p12"), link("p15"), link("nowhere"), "<< /D [21 0 R /XYZ 0 200 0] >>"});
  return testing::build_pdf(objects);
}

// GoogleTest builds a new fixture object for each test, so tests do not share a directory.
class SplitTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return dir / name;
  }
  // Sends the expected names through display_path, as split_pdf does with its results, so that
  // both sides are spelled alike on each platform.
  std::vector<std::string> display(const std::vector<std::string>& names,
                                   const std::filesystem::path& out) {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(display_path(out / name));
    return paths;
  }
  testing::TempDir dir;
};

TEST_F(SplitTest, WritesOnePageFilePerSelectedPageInAscendingOrder) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 12; ++i) texts.push_back(std::string(1, 'T').append(std::to_string(i)));
  const std::string twelve = testing::text_pdf(texts);
  struct Case {
    const char* file;
    std::optional<std::string> pages;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a.pdf", "3,1", {"a_page_001.pdf", "a_page_003.pdf"}},
      {"archive.2024.pdf", "12", {"archive.2024_page_012.pdf"}},
      {"scan", "1", {"scan_page_001.pdf"}},
      {".pdf", "2", {".pdf_page_002.pdf"}},
      {"none.pdf", "0, 99, 6-2", {}},
      {"none.pdf", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file).append(" ").append(c.pages.value_or("(absent)")));
    const auto input = write(c.file, twelve);
    const auto out = dir / "out" / c.file;
    const auto result = split_pdf(input, out, c.pages);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->source_file, display_path(input));
    EXPECT_EQ(result->generated_files, display(c.names, out));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}),
              static_cast<std::ptrdiff_t>(c.names.size()));
  }

  // Every page, each file holding exactly its page; enough pages for both workers.
  const auto input = write("doc.pdf", twelve);
  const auto result = split_pdf(input, dir / "all", std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->generated_files.size(), 12u);
  for (int page = 1; page <= 12; ++page) {
    SCOPED_TRACE(page);
    const std::filesystem::path file = result->generated_files[page - 1];
    EXPECT_EQ(file.filename().string(),
              "doc_page_" + std::string(page < 10 ? "00" : "0") + std::to_string(page) + ".pdf");
    EXPECT_EQ(testing::page_count(file), 1);
    EXPECT_EQ(testing::page_text(file, 1), std::string(1, 'T').append(std::to_string(page)));
  }
}

TEST_F(SplitTest, PagesStandAloneAndRenderAsInTheInput) {
  const auto inherited = write("inherited.pdf", testing::inherited_pdf("1.6"));
  const auto result = split_pdf(inherited, dir / "out", std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->generated_files.size(), 3u);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const std::filesystem::path file = result->generated_files[page - 1];
    EXPECT_TRUE(testing::qpdf_check(file));
    EXPECT_TRUE(testing::render_page(file, 1) == testing::render_page(inherited, page));
    EXPECT_TRUE(testing::read_file(file).starts_with("%PDF-1.6"));
    const OpenedPdf split(file);
    EXPECT_STREQ(pdf_to_text_string(split.ctx(), split.at("Info/Title")), "Inherited");
  }
}

// The workers of a whole split share out the pages (each with its own copy of the document, given
// the page list that the first one read); every part is the very file that a split of that page
// alone writes.
TEST_F(SplitTest, PagesSharedOutMatchPagesSplitAlone) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "a node in place" : "nodes of their own");
    const auto input = write("tree.pdf", tree_pdf(in_place));
    const auto all = split_pdf(input, dir / "all", std::nullopt);
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->generated_files.size(), 21u);
    for (int page = 1; page <= 21; ++page) {
      SCOPED_TRACE(page);
      const auto alone = split_pdf(input, dir / "alone", std::to_string(page));
      ASSERT_TRUE(alone) << alone.error().message;
      EXPECT_EQ(testing::read_file(all->generated_files[page - 1]),
                testing::read_file(alone->generated_files[0]));
    }
    if (in_place) continue;  // no page can name such a node its parent, which viewers follow
    for (const int page : {4, 12, 21}) {
      SCOPED_TRACE(page);
      EXPECT_TRUE(testing::render_page(all->generated_files[page - 1], 1) ==
                  testing::render_page(input, page));
    }
  }
}

TEST_F(SplitTest, EachPageKeepsOnlyTheResourcesItUses) {
  const auto shared = write("shared.pdf", shared_resources_pdf());
  const auto result = split_pdf(shared, dir / "out", std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<std::vector<std::string>> fonts = {{"F1"}, {"F2"}, {"F3"}};
  const std::vector<std::vector<std::string>> images = {{}, {}, {"Im0"}};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const std::filesystem::path file = result->generated_files[page - 1];
    EXPECT_TRUE(testing::qpdf_check(file));
    EXPECT_TRUE(testing::render_page(file, 1) == testing::render_page(shared, page));
    const OpenedPdf split(file);
    pdf_obj* resources = pdf_dict_get(split.ctx(), split.page_object(1), PDF_NAME(Resources));
    EXPECT_EQ(split.keys(pdf_dict_get(split.ctx(), resources, PDF_NAME(Font))), fonts[page - 1]);
    EXPECT_EQ(split.keys(pdf_dict_get(split.ctx(), resources, PDF_NAME(XObject))),
              images[page - 1]);
  }
}

TEST_F(SplitTest, KeepsFieldsOfThePageAndDropsLinksToOtherPages) {
  const auto form = write("form.pdf", testing::form_pdf());
  const auto nav = write("nav.pdf", testing::navigation_pdf());
  const auto forms = split_pdf(form, dir / "form", std::nullopt);
  const auto navs = split_pdf(nav, dir / "nav", "1");
  // Both results are checked before either is dereferenced below.
  ASSERT_TRUE(forms && navs);

  const OpenedPdf split_form(forms->generated_files[0]);
  fz_context* ctx = split_form.ctx();
  pdf_obj* field = pdf_array_get(ctx, split_form.at("Root/AcroForm/Fields"), 0);
  EXPECT_STREQ(pdf_dict_get_text_string(ctx, field, PDF_NAME(T)), "name");
  // pdf_objcmp returns 0 for equal objects: the field's P entry has to name the page in the new
  // file.
  EXPECT_EQ(pdf_objcmp(ctx, pdf_dict_get(ctx, field, PDF_NAME(P)), split_form.page_object(1)), 0);

  const OpenedPdf split_nav(navs->generated_files[0]);
  // Only page 1 was selected, so links to other pages would have no target in this file.
  EXPECT_EQ(split_nav.link_targets(1), std::vector<int>{});
  EXPECT_TRUE(testing::qpdf_check(navs->generated_files[0]));
}

TEST_F(SplitTest, Failures) {
  const auto input = write("in.pdf", testing::text_pdf({"A"}));
  const auto file = write("file.txt", "x");
  const auto junk = write("junk.pdf", "not a PDF\n");
  const auto deep = dir / "x" / "y" / "z";
  const struct {
    const char* name;
    std::filesystem::path input;
    std::filesystem::path output_dir;
    const char* error_start;
  } cases[] = {
      // The directory is created before the input is read, and stays.
      {"missing input", dir / "missing.pdf", deep, "Failed to load PDF: "},
      {"output directory is a file", input, file, "Cannot create output dir: "},
      {"not a PDF", junk, dir / "junk", "Failed to load PDF: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = split_pdf(c.input, c.output_dir, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.error_start)) << result.error().message;
  }
  EXPECT_TRUE(std::filesystem::is_directory(deep));
}

// The workers share out the pages; two pages cannot be written (a directory has their file name).
// The error names the earlier one, whichever worker met it first, and the pages written before the
// failure are removed again.
TEST_F(SplitTest, FailureNamesTheFirstPageThatFailed) {
  const struct {
    std::size_t pages;
    std::vector<std::string> in_the_way;
    const char* error_start;
  } cases[] = {
      {40, {"big_page_025.pdf", "big_page_033.pdf"}, "Failed saving page 25: "},
      // Four workers when there are cores for them: the later page lies in the first run taken.
      {1200, {"big_page_1000.pdf", "big_page_700.pdf"}, "Failed saving page 700: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    const auto input = write("big.pdf", testing::text_pdf(std::vector<std::string>(c.pages, "p")));
    const auto out = dir / ("out" + std::to_string(c.pages));
    for (const auto& name : c.in_the_way) std::filesystem::create_directories(out / name);

    const auto result = split_pdf(input, out, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.error_start)) << result.error().message;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      EXPECT_TRUE(entry.is_directory()) << entry.path();  // only the two that were in the way
    }
  }
}

TEST_F(SplitTest, CorpusPagesRenderUnchanged) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    std::filesystem::path file;
    std::string pages;
    std::vector<int> numbers;
  };
  const std::vector<Case> cases = {
      {*corpus / "libreoffice/lo-template-Vivid.pdf", "1-3", {1, 2, 3}},
      {*corpus / "debian-docs/texlive-latex-base-doc/source2e.pdf",
       "1, 2, 600, 1221",
       {1, 2, 600, 1221}},
      {*corpus / "py-pdf-sample-files/010-pdflatex-forms/pdflatex-forms.pdf", "1", {1}},
  };
  for (const Case& c : cases) {
    if (!std::filesystem::exists(c.file)) continue;
    SCOPED_TRACE(c.file.filename().string());
    const auto result = split_pdf(c.file, dir.path() / c.file.stem(), c.pages);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->generated_files.size(), c.numbers.size());
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      SCOPED_TRACE(c.numbers[i]);
      const std::filesystem::path file = result->generated_files[i];
      EXPECT_TRUE(testing::qpdf_check(file));
      EXPECT_TRUE(testing::render_page(file, 1) == testing::render_page(c.file, c.numbers[i]));
      total += std::filesystem::file_size(file);
    }
    // Pages carry what they use, not the whole document.
    EXPECT_LT(total, std::filesystem::file_size(c.file) * c.numbers.size() / 2 + 100000);
  }
}

}  // namespace
}  // namespace orvane
