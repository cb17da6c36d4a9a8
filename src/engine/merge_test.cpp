#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "copy_test_support.h"
#include "engine/deflate.h"
#include "engine/engine.h"
#include "merge_fixture.h"

namespace orvane {
namespace {

using testing::Bookmark;
using testing::form_pdf;
using testing::inherited_pdf;
using testing::navigation_pdf;
using testing::OpenedPdf;

// The output holds its small objects in object streams, indexed by a cross-reference stream: the
// tests that check links, bookmarks and fields then check them in that form.
bool packed(const std::filesystem::path& pdf) {
  const std::string bytes = testing::read_file(pdf);
  // The newline before "xref" matters: each PDF ends with a "startxref" line, which would match a
  // search for "xref" alone.
  return bytes.find("/Type/ObjStm") != std::string::npos &&
         bytes.find("/Type/XRef") != std::string::npos &&
         bytes.find("\nxref\n") == std::string::npos;
}

class MergeTest : public MergeFixture {};

TEST_F(MergeTest, KeepsInputOrderAndPageTreeOrder) {
  const auto a = write("a.pdf", testing::text_pdf({"A1", "A2", "A3"}));
  const auto b = write("b.pdf", testing::text_pdf({"B1", "B2"}));
  const auto out = dir / "out.pdf";

  const auto result = merge_pdfs({a, b, a}, out);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->input_files_count, 3u);
  EXPECT_EQ(result->total_pages, 8u);
  EXPECT_EQ(result->output_file, display_path(out));
  EXPECT_EQ(result->output_size_bytes, std::filesystem::file_size(out));
  EXPECT_GE(result->elapsed_ms, 0.0);

  EXPECT_EQ(texts(out), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2", "A1", "A2", "A3"}));
  EXPECT_TRUE(testing::qpdf_check(out));
  const std::string bytes = testing::read_file(out);
  EXPECT_TRUE(bytes.starts_with("%PDF-1.7\n")) << bytes.substr(0, 10);
  const OpenedPdf merged(out);
  EXPECT_EQ(pdf_to_int(merged.ctx(), merged.at("Root/Pages/Count")), 8);
}

// A stream met again, in another input or in the same one, is written once and shared by the
// pages that use it; streams that differ in a byte stay apart.
TEST_F(MergeTest, InheritedAttributesRenderAsInTheInput) {
  const auto inherited = write("inherited.pdf", inherited_pdf());
  const auto b = write("b.pdf", testing::text_pdf({"B1", "B2"}));
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({b, inherited}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_EQ(texts(out), (std::vector<std::string>{"B1", "B2", "One", "Two", "Three"}));
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    // The two pages of b.pdf come first, so page 1 of the input is page 3 of the output.
    EXPECT_TRUE(testing::render_page(out, page + 2) == testing::render_page(inherited, page));
  }
  // Nothing of the input's page tree is carried: the output's one node lists the pages.
  const OpenedPdf merged(out);
  EXPECT_EQ(pdf_array_len(merged.ctx(), merged.at("Root/Pages/Kids")), 5);
  // pdf_dict_get does not look at parent nodes, so the rotation has to stand in the page's own
  // dictionary. Output page 3 is the first page of inherited.pdf.
  EXPECT_EQ(
      pdf_to_int(merged.ctx(), pdf_dict_get(merged.ctx(), merged.page_object(3), PDF_NAME(Rotate))),
      90);
}

TEST_F(MergeTest, BookmarksAndLinksFollowTheirPages) {
  const auto a = write("a.pdf", testing::text_pdf({"A1", "A2", "A3"}));
  const auto nav = write("nav.pdf", navigation_pdf());
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({a, nav}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_TRUE(packed(out));
  const OpenedPdf merged(out);
  // Each entry holds depth, title and page. a.pdf fills pages 1 to 3, so nav.pdf starts at 4, and
  // its "Intro" on its second page lands on 5. The items of nav.pdf sit one level deeper than in
  // the input, under the item named after the file.
  EXPECT_EQ(
      merged.bookmarks(),
      (std::vector<Bookmark>{
          {0, "a.pdf", 1}, {0, "nav.pdf", 4}, {1, "Intro", 5}, {1, "Third", 6}, {2, "Child", 4}}));
  EXPECT_EQ(merged.link_targets(4), (std::vector<int>{5, 6}));
}

// Links deflate best next to other links: annotations (and actions) and other objects share an
// object stream only at the end, when what is left of both fits in one (so a small file has one).
TEST_F(MergeTest, AnnotationsShareObjectStreamsWithAnnotationsOnly) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
  std::string annots;
  for (int i = 0; i < 1000; ++i) {
    const std::size_t link = objects.size() + 1;
    annots += std::to_string(link) + " 0 R ";
    objects.push_back("<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(i % 700) +
                      " 200 " + std::to_string(i % 700 + 10) + "] /Border [0 0 0] /A " +
                      std::to_string(link + 1) + " 0 R >>");
    objects.push_back("<< /S /URI /URI (https://example.com/" + std::to_string(i) + ") >>");
  }
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
  const auto links = write("links.pdf", testing::build_pdf(objects));
  const auto nav = write("nav.pdf", navigation_pdf());
  struct Case {
    const char* name;
    std::vector<MergeInput> inputs;
    bool annotations_apart;  // whether some stream holds annotations only
  };
  for (const Case& c :
       std::vector<Case>{{"many links", {links}, true}, {"a small file", {nav}, false}}) {
    SCOPED_TRACE(c.name);
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(merge_pdfs(c.inputs, out));
    ASSERT_TRUE(testing::qpdf_check(out));
    const OpenedPdf merged(out);
    fz_context* ctx = merged.ctx();
    std::map<int, std::pair<int, int>> kinds;  // object stream -> annotations, others
    for (int num = 1; num < pdf_xref_len(ctx, merged.pdf()); ++num) {
      pdf_obj* obj = pdf_load_object(ctx, merged.pdf(), num);
      const pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, merged.pdf(), num);
      if (entry->type == 'o') {
        auto& [annotations, others] = kinds[static_cast<int>(entry->ofs)];
        // Link actions written as objects of their own go with the links.
        const bool of_links = pdf_dict_get(ctx, obj, PDF_NAME(Rect)) != nullptr ||
                              pdf_dict_get(ctx, obj, PDF_NAME(S)) != nullptr;
        ++(of_links ? annotations : others);
      }
      pdf_drop_obj(ctx, obj);
    }
    std::size_t mixed = 0;
    std::size_t annotations_only = 0;
    for (const auto& [stream, counts] : kinds) {
      if (counts.first > 0 && counts.second > 0) ++mixed;
      if (counts.second == 0) ++annotations_only;
    }
    EXPECT_EQ(mixed, 1u);
    EXPECT_EQ(annotations_only > 0, c.annotations_apart);
  }
}

TEST_F(MergeTest, LinksThroughANameTreeFollowTheirPages) {
  const auto a = write("a.pdf", testing::text_pdf({"A1", "A2"}));
  const auto named = write("named.pdf", testing::named_dests_pdf());
  const auto out = dir / "out.pdf";

  // The same file goes in twice, so both copies use the same destination names.
  ASSERT_TRUE(merge_pdfs({a, named, named}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_TRUE(packed(out));
  const OpenedPdf merged(out);
  EXPECT_EQ(merged.link_targets(3), (std::vector<int>{5, 3, 4}));
  // The second copy's targets are the first's plus its three pages: 5, 3, 4 become 8, 6, 7. Had
  // the names been looked up across the whole output, both copies would lead to the same pages.
  EXPECT_EQ(merged.link_targets(6), (std::vector<int>{8, 6, 7}));
}

TEST_F(MergeTest, FormFieldsKeepWorkingWithClashingNamesRenamed) {
  const auto form = write("form.pdf", form_pdf());
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({form, form}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_TRUE(packed(out));
  const OpenedPdf merged(out);
  fz_context* ctx = merged.ctx();
  pdf_obj* fields = merged.at("Root/AcroForm/Fields");
  ASSERT_EQ(pdf_array_len(ctx, fields), 2);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    pdf_obj* field = pdf_array_get(ctx, fields, i);
    names.emplace_back(pdf_dict_get_text_string(ctx, field, PDF_NAME(T)));
    // Each field is the widget on its own page, pointing back at that page.
    pdf_obj* page = merged.page_object(i + 1);
    EXPECT_TRUE(pdf_objcmp(ctx, pdf_dict_get(ctx, field, PDF_NAME(P)), page) == 0);
    // Comparing object numbers proves that the annotation and the field are one object, not two
    // equal copies that could drift apart when the field is filled in.
    EXPECT_EQ(pdf_to_num(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)), 0)),
              pdf_to_num(ctx, field));
  }
  // The set of names is shared by all inputs of a merge, so the second "name" is found taken and
  // gets a suffix.
  EXPECT_EQ(names, (std::vector<std::string>{"name", "name_2"}));
  // Fields name their font through the form's default resources, so a viewer needs this entry to
  // draw new text in them.
  EXPECT_NE(pdf_dict_getp(ctx, merged.at("Root/AcroForm"), "DR/Font/Helv"), nullptr);
}

TEST_F(MergeTest, OutputMayNameAnInput) {
  const auto a = write("a.pdf", testing::text_pdf({"A1", "A2", "A3"}));
  const auto b = write("b.pdf", testing::text_pdf({"B1", "B2"}));

  const auto result = merge_pdfs({a, b}, a);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(texts(a), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(MergeTest, FailuresWriteNoOutput) {
  const auto a = write("a.pdf", testing::text_pdf({"A1"}));
  const auto junk = write("junk.pdf", "this is not a PDF file at all\n");
  const auto missing = dir / "missing.pdf";
  const auto no_tree = write("no-tree.pdf",
                             "%PDF-1.4\n1 0 obj\n<</Type/Catalog>>\nendobj\n"
                             "trailer\n<</Root 1 0 R>>\n%%EOF\n");
  // AES-256 with a user password: its check goes on while later inputs are opened and earlier
  // ones copied, and still comes first, as an error of opening.
  const auto locked = testing::testdata("locked-3-pages.pdf");
  const std::string needs_password =
      "Failed to open " + display_path(locked) + ": the document needs a password";
  struct Case {
    const char* name;
    std::vector<MergeInput> inputs;
    std::filesystem::path output;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"no input", {}, dir / "out.pdf", "At least one PDF file is required to merge"},
      {"last input missing",
       {a, missing},
       dir / "out.pdf",
       "Failed to open " + display_path(missing) + ": "},
      {"input is not a PDF",
       {junk, a},
       dir / "out.pdf",
       "Failed to open " + display_path(junk) + ": "},
      {"output directory missing", {a}, dir / "no" / "out.pdf", "Failed to save merged PDF: "},
      {"input without a page tree, output directory missing",
       {a, no_tree},
       dir / "no" / "out.pdf",
       "Failed to open " + display_path(no_tree) + ": cannot find page tree"},
      {"input without a page tree, then one that needs a password",
       {a, no_tree, locked, a},
       dir / "out.pdf",
       needs_password},
      {"input that needs a password, then one missing",
       {a, locked, missing},
       dir / "out.pdf",
       needs_password},
      {"input that needs a password, output directory missing",
       {a, locked},
       dir / "no" / "out.pdf",
       needs_password},
      {"more inputs than one merge takes", std::vector<MergeInput>(10'001, a), dir / "out.pdf",
       "At most 10000 PDF files can be merged at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = merge_pdfs(c.inputs, c.output);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    if (c.message_start == needs_password) {
      EXPECT_EQ(result.error().message, needs_password);
    }
    EXPECT_FALSE(std::filesystem::exists(c.output));
  }
  // The detail names the output, not a temporary file; nothing else was left behind.
  EXPECT_NE(merge_pdfs({a}, dir / "no" / "out.pdf")
                .error()
                .message.find(display_path(dir / "no" / "out.pdf")),
            std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// Each input is closed once copied and only a few are opened ahead: 300 inputs merge where the
// process may have 64 files open.
TEST_F(MergeTest, ManyInputsKeepFewFilesOpen) {
  const auto a = write("a.pdf", testing::text_pdf({"A1"}));
  std::uint64_t previous = 0;
  if (!testing::limit_open_files(64, &previous)) GTEST_SKIP() << "no limit on open files here";
  const auto merged = merge_pdfs(std::vector<MergeInput>(300, a), dir / "out.pdf");
  ASSERT_TRUE(testing::limit_open_files(previous, &previous));
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->total_pages, 300u);
}

// An AES-256 input that opens without a password is checked beside the copying of the inputs
// before it: every input is still counted once, in order, and the file holds every page.
TEST_F(MergeTest, ProgressCountsEachInputOnceWhileAPasswordIsChecked) {
  struct Sink final : ProgressSink {
    void progress(std::uint64_t done, std::uint64_t total) override {
      calls.emplace_back(done, total);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  } sink;
  const auto a = write("a.pdf", testing::text_pdf({"A1", "A2"}));
  const auto open = testing::testdata("owner-password-only.pdf");
  RunOptions options;
  options.progress = &sink;
  const auto merged =
      merge_pdfs({{a, std::nullopt}, {a, std::nullopt}, {open, std::nullopt}, {a, std::nullopt}},
                 dir / "out.pdf", options);
  ASSERT_TRUE(merged) << merged.error().message;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
  EXPECT_EQ(sink.calls, expected);
  EXPECT_EQ(merged->total_pages, 6u + static_cast<std::uint64_t>(testing::page_count(open)));
  EXPECT_EQ(testing::page_count(dir / "out.pdf"), static_cast<int>(merged->total_pages));
}

// The copy's bound on nesting counts every level down to a number, name or null at the end: a
// page attribute that reaches it through ten objects of nested arrays copies at one level less
// and fails at the bound itself.
TEST_F(MergeTest, NestingBoundCountsTheValuesAtTheEnd) {
  const auto chain = [](int last_depth, const std::string& leaf) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Foo 4 0 R >>"};
    for (int i = 0; i < 10; ++i) {
      const int depth = i < 9 ? 99 : last_depth;
      const std::string inner = i < 9 ? std::to_string(5 + i) + " 0 R" : leaf;
      objects.push_back(std::string(static_cast<std::size_t>(depth), '[') + inner +
                        std::string(static_cast<std::size_t>(depth), ']'));
    }
    return testing::build_pdf(objects);
  };
  struct Case {
    int last_depth;
    const char* leaf;
    bool copies;
  };
  const Case cases[] = {{98, "7", true},   {99, "7", false},   {98, "/N", true},
                        {99, "/N", false}, {98, "null", true}, {99, "null", false},
                        {98, "(s)", true}, {99, "(s)", false}, {97, "[7]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last_depth) + " " + c.leaf);
    const auto in = write("deep.pdf", chain(c.last_depth, c.leaf));
    const auto result = merge_pdfs({in}, dir / "out.pdf");
    if (c.copies) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->total_pages, 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message.find("objects nest more than 1000 levels deep"),
                std::string::npos)
          << result.error().message;
    }
  }
}

// Real documents: every page renders as in its input, and the result passes qpdf's check. (The
// two forms both ask viewers to draw their fields anew; a form that does not would make the merged
// form choose, see merge.cpp.)
TEST_F(MergeTest, CorpusDocumentsRenderUnchanged) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::vector<std::filesystem::path> inputs = {
      *corpus / "py-pdf-sample-files/010-pdflatex-forms/pdflatex-forms.pdf",
      *corpus / "libreoffice/lo-template-Vivid.pdf",
      *corpus / "py-pdf-sample-files/012-libreoffice-form/libreoffice-form.pdf",
      *corpus / "debian-docs/texlive-publishers-doc/rules.pdf",
      *corpus / "py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
  };
  for (const auto& input : inputs) {
    if (!std::filesystem::exists(input)) GTEST_SKIP() << input << " missing";
  }
  const auto out = dir / "out.pdf";
  const auto result = merge_pdfs({inputs.begin(), inputs.end()}, out);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_TRUE(packed(out));

  int first = 1;
  for (const auto& input : inputs) {
    const int pages = testing::page_count(input);
    // Every page of the short inputs; the first, a middle and the last of the long one.
    for (const int page :
         pages <= 5 ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{1, pages / 2, pages}) {
      if (page > pages) break;
      SCOPED_TRACE(input.filename().string() + " page " + std::to_string(page));
      EXPECT_TRUE(testing::render_page(out, first + page - 1) == testing::render_page(input, page));
    }
    first += pages;
  }
  EXPECT_EQ(result->total_pages, static_cast<std::uint64_t>(first - 1));
}

}  // namespace
}  // namespace orvane
