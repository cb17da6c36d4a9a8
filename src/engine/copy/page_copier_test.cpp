#include "engine/copy/page_copier.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <set>

#include "copy_test_support.h"

namespace orvane::pdfcopy {
namespace {

using orvane::testing::Bookmark;
using orvane::testing::build_pdf;
using orvane::testing::k_helvetica;
using orvane::testing::OpenedPdf;
using orvane::testing::text_stream;

struct Source {
  std::string name;
  std::string pdf;
  std::vector<std::size_t> pages = {};  // positions in the page tree; empty: every page
};

// Copies the sources' pages into one new document, one after the other, with each source's
// bookmarks under an item of its name and its form fields, and saves it.
class CopyTest : public ::testing::Test {
 protected:
  std::filesystem::path copy(const std::vector<Source>& sources,
                             PageCopier::Standalone standalone = PageCopier::Standalone::no) {
    auto ctx = mupdf::new_context();
    EXPECT_TRUE(ctx) << ctx.error();
    auto dst = mupdf::create_document(ctx->get(), 17);
    EXPECT_TRUE(dst) << dst.error();
    // The sources stay open until the copy is saved.
    std::vector<mupdf::Document> docs;
    std::vector<std::unique_ptr<SourcePages>> trees;
    FieldNames field_names;
    for (const Source& s : sources) {
      SCOPED_TRACE(s.name);
      orvane::testing::write_file(dir / s.name, s.pdf);
      auto doc = mupdf::open_document(ctx->get(), dir / s.name);
      EXPECT_TRUE(doc) << doc.error().message;
      docs.push_back(std::move(*doc));
      trees.push_back(std::make_unique<SourcePages>(ctx->get(), docs.back().get(), s.pdf.size()));
      SourcePages& tree = *trees.back();
      EXPECT_TRUE(read_page_tree(tree));
      std::vector<std::size_t> pages = s.pages;
      if (pages.empty()) {
        pages.resize(tree.pages.size());
        std::iota(pages.begin(), pages.end(), std::size_t{0});
      }

      PageCopier copier(tree, standalone);
      copier.start(dst->get());
      EXPECT_TRUE(copier.append_pages(pages));
      if (standalone == PageCopier::Standalone::no) {
        EXPECT_TRUE(copier.append_outline(s.name));
      }
      const auto form = copier.append_form(standalone == PageCopier::Standalone::no
                                               ? PageCopier::Fields::all
                                               : PageCopier::Fields::on_copied_pages,
                                           field_names);
      EXPECT_TRUE(form);
    }
    const std::filesystem::path out = dir / "out.pdf";
    std::FILE* file = std::fopen(out.string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(mupdf::save_document(ctx->get(), dst->get(), file));
    std::fclose(file);
    return out;
  }

  orvane::testing::TempDir dir;
};

// One page whose text fields (each a widget of its own) have the names `names`.
std::string fields_pdf(const std::vector<std::string>& names) {
  std::string refs;
  for (std::size_t i = 0; i < names.size(); ++i) refs += std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [" + refs +
          "] >>",
      text_stream("Form"),
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string y = std::to_string(20 + 30 * i);
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + names[i] + ") /Rect [20 " +
                      y + " 200 " + y + "] /P 3 0 R /F 4 >>");
  }
  return build_pdf(objects);
}

std::vector<std::string> field_names(const OpenedPdf& pdf) {
  fz_context* ctx = pdf.ctx();
  pdf_obj* fields = pdf.at("Root/AcroForm/Fields");
  std::vector<std::string> names;
  for (int i = 0; i < pdf_array_len(ctx, fields); ++i)
    names.emplace_back(pdf_dict_get_text_string(ctx, pdf_array_get(ctx, fields, i), PDF_NAME(T)));
  return names;
}

TEST_F(CopyTest, ClashingFieldNamesGetTheFirstSuffixNoSourceTook) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> sources;  // the field names of each source
    std::vector<std::string> copied;
  };
  const std::vector<Case> cases = {
      {"names kept where nothing clashes", {{"name", "city"}, {"zip"}}, {"name", "city", "zip"}},
      {"each clash the next suffix", {{"name"}, {"name"}, {"name"}}, {"name", "name_2", "name_3"}},
      {"a suffix taken by a field's own name is skipped",
       {{"name_2"}, {"name"}, {"name"}},
       {"name_2", "name", "name_3"}},
      {"a suffix that a later source takes by its own name is skipped after",
       {{"name"}, {"name"}, {"name_3"}, {"name"}, {"name"}},
       {"name", "name_2", "name_3", "name_4", "name_5"}},
      {"a renamed name that clashes again",
       {{"name"}, {"name"}, {"name_2"}},
       {"name", "name_2", "name_2_2"}},
      {"a suffix that the same source holds as a name of its own is skipped",
       {{"name"}, {"name", "name_2"}},
       {"name", "name_3", "name_2"}},
      {"fields of one source that share a name share its new name",
       {{"name"}, {"name", "name", "city"}},
       {"name", "name_2", "name_2", "city"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Source> sources;
    for (const auto& names : c.sources)
      sources.push_back({std::to_string(sources.size()) + ".pdf", fields_pdf(names)});
    const OpenedPdf copied(copy(sources));
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(field_names(copied), c.copied);
  }
}

// Three pages with bookmarks: "Two" open over two children, "Three" closed over one.
std::string outline_pdf() {
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] ";
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< " + page + ">>",
      "<< " + page + ">>",
      "<< " + page + ">>",
      "<< /Type /Outlines /First 7 0 R /Last 9 0 R /Count 5 >>",
      "<< /Title (One) /Parent 6 0 R /Next 8 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (Two) /Parent 6 0 R /Prev 7 0 R /Next 9 0 R /Dest [4 0 R /Fit] /First 10 0 R "
      "/Last 11 0 R /Count 2 >>",
      "<< /Title (Three) /Parent 6 0 R /Prev 8 0 R /Dest [5 0 R /Fit] /First 12 0 R /Last 12 0 R "
      "/Count -1 >>",
      "<< /Title (Two.a) /Parent 8 0 R /Next 11 0 R /Dest [5 0 R /Fit] >>",
      "<< /Title (Two.b) /Parent 8 0 R /Prev 10 0 R /Dest [3 0 R /XYZ 0 100 0] >>",
      "<< /Title (Three.a) /Parent 9 0 R /Dest [4 0 R /Fit] >>",
  });
}

// The /Count of each bookmark, in the order of OpenedPdf::bookmarks.
void counts_of(fz_context* ctx, pdf_obj* item, std::vector<int>& out) {
  for (int guard = 0; pdf_is_dict(ctx, item) && guard < 100; ++guard) {
    out.push_back(pdf_dict_get_int(ctx, item, PDF_NAME(Count)));
    counts_of(ctx, pdf_dict_get(ctx, item, PDF_NAME(First)), out);
    item = pdf_dict_get(ctx, item, PDF_NAME(Next));
  }
}

TEST_F(CopyTest, BookmarksKeepTheirTreeUnderOneItemPerSource) {
  const OpenedPdf copied(copy({{"a.pdf", outline_pdf()}, {"b.pdf", outline_pdf()}}));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.bookmarks(), (std::vector<Bookmark>{{0, "a.pdf", 1},
                                                       {1, "One", 1},
                                                       {1, "Two", 2},
                                                       {2, "Two.a", 3},
                                                       {2, "Two.b", 1},
                                                       {1, "Three", 3},
                                                       {2, "Three.a", 2},
                                                       {0, "b.pdf", 4},
                                                       {1, "One", 4},
                                                       {1, "Two", 5},
                                                       {2, "Two.a", 6},
                                                       {2, "Two.b", 4},
                                                       {1, "Three", 6},
                                                       {2, "Three.a", 5}}));
  // Open items count what they show (each source's item is open), closed ones are negative; the
  // outline counts every item shown.
  fz_context* ctx = copied.ctx();
  std::vector<int> counts;
  counts_of(ctx, copied.at("Root/Outlines/First"), counts);
  EXPECT_EQ(counts, (std::vector<int>{5, 0, 2, 0, 0, -1, 0, 5, 0, 2, 0, 0, -1, 0}));
  EXPECT_EQ(pdf_to_int(ctx, copied.at("Root/Outlines/Count")), 12);
}

TEST_F(CopyTest, BookmarksThatLoopAreCopiedOnce) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>";
  const std::string looped = build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      page,
      "<< /Type /Outlines /First 5 0 R /Last 6 0 R /Count 2 >>",
      "<< /Title (A) /Parent 4 0 R /Next 6 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (B) /Parent 4 0 R /Next 5 0 R /Prev 5 0 R /Dest [3 0 R /Fit] >>",
  });
  const OpenedPdf copied(copy({{"loop.pdf", looped}}));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.bookmarks(),
            (std::vector<Bookmark>{{0, "loop.pdf", 1}, {1, "A", 1}, {1, "B", 1}}));
}

// Three pages; page one links, in this order, to page 3 by an explicit destination, to page 2 by
// name, to page 3 by a GoTo action naming it, to page 2 by a GoTo action to an explicit
// destination, to a name that does not exist, and to itself. `dests` is the catalog's entry
// for the named destinations: a name tree or the older dictionary, each of object 13.
std::string dests_pdf(const std::string& dests_entry, const std::string& dests,
                      const std::string& second, const std::string& third) {
  const std::string page =
      "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 6 0 R >> >> ";
  const std::string link = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [0 0 50 50] ";
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R " + dests_entry + " >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< " + page + "/Contents 14 0 R /Annots [7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R] >>",
      "<< " + page + "/Contents 15 0 R >>",
      "<< " + page + "/Contents 16 0 R >>",
      k_helvetica,
      link + "/Dest [5 0 R /Fit] >>",
      link + "/Dest " + second + " >>",
      link + "/A << /S /GoTo /D " + third + " >> >>",
      link + "/A << /S /GoTo /D [4 0 R /Fit] >> >>",
      link + "/Dest (missing) >>",
      link + "/Dest [3 0 R /Fit] >>",
      dests,
      text_stream("P1"),
      text_stream("P2"),
      text_stream("P3"),
  });
}

const std::string k_dests_tree =
    dests_pdf("/Names << /Dests 13 0 R >>",
              "<< /Names [(second) << /D [4 0 R /Fit] >> (third) [5 0 R /XYZ 0 200 0]] >>",
              "(second)", "(third)");
const std::string k_dests_dictionary =
    dests_pdf("/Dests 13 0 R", "<< /second << /D [4 0 R /Fit] >> /third [5 0 R /XYZ 0 200 0] >>",
              "/second", "/third");

int annotation_count(const OpenedPdf& pdf, int page) {
  return pdf_array_len(pdf.ctx(), pdf_dict_get(pdf.ctx(), pdf.page_object(page), PDF_NAME(Annots)));
}

TEST_F(CopyTest, LinksFollowTheirPagesWhateverFormTheirDestinationTakes) {
  for (const auto& [name, pdf] :
       {std::pair{"name tree", k_dests_tree}, std::pair{"dictionary", k_dests_dictionary}}) {
    SCOPED_TRACE(name);
    const OpenedPdf copied(
        copy({{"a.pdf", orvane::testing::text_pdf({"A1"})}, {"dests.pdf", pdf}}));
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(copied.link_targets(2), (std::vector<int>{4, 3, 4, 3, 2}));
    // The link to no destination is copied as it is, and goes nowhere as in the source.
    EXPECT_EQ(annotation_count(copied, 2), 6);
  }
}

TEST_F(CopyTest, StandaloneCopiesKeepOnlyLinksToTheirOwnPages) {
  for (const auto& [name, pdf] :
       {std::pair{"name tree", k_dests_tree}, std::pair{"dictionary", k_dests_dictionary}}) {
    SCOPED_TRACE(name);
    const OpenedPdf first(copy({{"dests.pdf", pdf, {0}}}, PageCopier::Standalone::yes));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.link_targets(1), (std::vector<int>{1}));
    EXPECT_EQ(annotation_count(first, 1), 1);
    // With the pages the links lead to, every link but the one to no destination stays.
    const OpenedPdf all(copy({{"dests.pdf", pdf, {0, 1, 2}}}, PageCopier::Standalone::yes));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.link_targets(1), (std::vector<int>{3, 2, 3, 2, 1}));
    EXPECT_EQ(annotation_count(all, 1), 5);
  }
}

}  // namespace
}  // namespace orvane::pdfcopy
