#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "copy_test_support.h"
#include "engine/engine.h"
#include "engine/page_ranges.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::Bookmark;
using testing::OpenedPdf;
using testing::TempDir;

std::string error_of(const auto& outcome) {
  return outcome ? "(success)" : outcome.error().message;
}

std::vector<std::string> page_texts(const std::filesystem::path& pdf) {
  std::vector<std::string> texts;
  const int pages = testing::page_count(pdf);
  for (int page = 1; page <= pages; ++page) texts.push_back(testing::page_text(pdf, page));
  return texts;
}

// The /Rotate that applies to each page, inherited or its own.
std::vector<int> rotations(const std::filesystem::path& pdf) {
  const OpenedPdf opened(pdf);
  std::vector<int> out;
  for (int page = 1; page <= testing::page_count(pdf); ++page) {
    pdf_obj* rotate =
        pdf_dict_get_inheritable(opened.ctx(), opened.page_object(page), PDF_NAME(Rotate));
    out.push_back(pdf_to_int(opened.ctx(), rotate));
  }
  return out;
}

// The labels qpdf gives the pages, in order: style and start ("/D1"), "-" for none.
std::vector<std::string> labels(const std::filesystem::path& pdf) {
  const auto shown = testing::run_process(
      {"/usr/bin/qpdf", "--json=2", "--json-key=pages", testing::host_path(pdf)});
  std::vector<std::string> out;
  const auto json = nlohmann::json::parse(shown.out);
  for (const auto& page : json["pages"]) {
    const auto& label = page["label"];
    if (label.is_null()) {
      out.emplace_back("-");
    } else {
      out.push_back(label.value("/S", std::string("-")) + std::to_string(label.value("/St", 1)));
    }
  }
  return out;
}

bool has_object_streams(const std::filesystem::path& pdf) {
  return testing::read_file(pdf).find("/ObjStm") != std::string::npos;
}

TEST(RotatePages, TurnsTheSelectedPagesOnTopOfTheirOwnRotation) {
  const TempDir dir;
  testing::write_file(dir / "in.pdf", testing::inherited_pdf());
  const auto before = rotations(dir / "in.pdf");
  ASSERT_EQ(before.size(), 3u);
  struct Case {
    const char* pages;
    int angle;
  };
  for (const Case& c : {Case{"1,3", 90}, Case{"-", 270}, Case{"2", 180}}) {
    SCOPED_TRACE(std::string(c.pages) + " by " + std::to_string(c.angle));
    const auto rotated = rotate_pdf_pages(dir / "in.pdf", dir / "out.pdf", c.pages, c.angle);
    ASSERT_TRUE(rotated) << rotated.error().message;
    EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
    const auto after = rotations(dir / "out.pdf");
    const auto selected = select_pages(std::string_view(c.pages), 3);
    for (int page = 1; page <= 3; ++page) {
      const bool turned = std::find(selected.begin(), selected.end(),
                                    static_cast<std::uint32_t>(page)) != selected.end();
      EXPECT_EQ(after[page - 1], (before[page - 1] + (turned ? c.angle : 0)) % 360)
          << "page " << page;
    }
    EXPECT_EQ(rotated->changed_pages, selected.size());
    EXPECT_EQ(rotated->total_pages, 3u);
  }
}

TEST(RotatePages, KeepsBookmarksLinksAndNamedDestinations) {
  const TempDir dir;
  testing::write_file(dir / "nav.pdf", testing::navigation_pdf());
  const auto rotated = rotate_pdf_pages(dir / "nav.pdf", dir / "out.pdf", "2", 90);
  ASSERT_TRUE(rotated) << rotated.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  EXPECT_TRUE(has_object_streams(dir / "out.pdf"));
  const OpenedPdf in(dir / "nav.pdf");
  const OpenedPdf out(dir / "out.pdf");
  EXPECT_EQ(out.bookmarks(), in.bookmarks());
  EXPECT_EQ(out.link_targets(1), (std::vector<int>{2, 3}));
  EXPECT_EQ(page_texts(dir / "out.pdf"), page_texts(dir / "nav.pdf"));
}

TEST(RotatePages, RefusesWhatCannotBeDone) {
  const TempDir dir;
  testing::write_file(dir / "in.pdf", testing::text_pdf({"A", "B"}));
  EXPECT_EQ(error_of(rotate_pdf_pages(dir / "in.pdf", dir / "out.pdf", "1", 45)),
            "Invalid angle: 45 (90, 180 or 270)");
  EXPECT_EQ(error_of(rotate_pdf_pages(dir / "in.pdf", dir / "out.pdf", "7", 90)),
            "No page selected: \"7\" selects none of the 2 pages");
  EXPECT_EQ(error_of(rotate_pdf_pages(dir / "none.pdf", dir / "out.pdf", "1", 90)),
            "Failed to open PDF: cannot open " + display_path(dir / "none.pdf") +
                ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

TEST(RotatePages, WritesOverItsInput) {
  const TempDir dir;
  testing::write_file(dir / "in.pdf", testing::text_pdf({"A", "B"}));
  const auto rotated = rotate_pdf_pages(dir / "in.pdf", dir / "in.pdf", "2", 90);
  ASSERT_TRUE(rotated) << rotated.error().message;
  EXPECT_EQ(rotations(dir / "in.pdf"), (std::vector<int>{0, 90}));
  EXPECT_EQ(page_texts(dir / "in.pdf"), (std::vector<std::string>{"A", "B"}));
}

TEST(DeletePages, RemovesPagesAndWhatLedOnlyToThem) {
  const TempDir dir;
  testing::write_file(dir / "nav.pdf", testing::navigation_pdf());
  // Bookmarks: Intro -> 2, Third -> 3 (by name) with Child -> 1; links on page 1: to 2, to 3.
  struct Case {
    const char* pages;
    std::vector<std::string> texts;
    std::vector<Bookmark> bookmarks;
    std::vector<int> links;
  };
  const std::vector<Case> cases = {
      {"2", {"N1", "N3"}, {{0, "Third", 2}, {1, "Child", 1}}, {2}},
      // Third keeps its child and loses its destination (which MuPDF shows as page 1).
      {"3", {"N1", "N2"}, {{0, "Intro", 2}, {0, "Third", 1}, {1, "Child", 1}}, {2}},
      {"1", {"N2", "N3"}, {{0, "Intro", 1}, {0, "Third", 2}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    const auto deleted = delete_pdf_pages(dir / "nav.pdf", dir / "out.pdf", c.pages);
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
    EXPECT_EQ(page_texts(dir / "out.pdf"), c.texts);
    const OpenedPdf out(dir / "out.pdf");
    EXPECT_EQ(out.bookmarks(), c.bookmarks);
    EXPECT_EQ(out.link_targets(1), c.links);
    EXPECT_EQ(deleted->input_pages, 3u);
    EXPECT_EQ(deleted->total_pages, 2u);
    EXPECT_EQ(deleted->changed_pages, 1u);
  }
  const auto named = delete_pdf_pages(dir / "nav.pdf", dir / "out.pdf", "3");
  ASSERT_TRUE(named);
  const OpenedPdf out(dir / "out.pdf");
  EXPECT_EQ(out.keys(out.at("Root/Outlines/Last")),
            (std::vector<std::string>{"Count", "First", "Last", "Parent", "Prev", "Title"}));
  pdf_obj* names = out.at("Root/Names/Dests/Names");
  EXPECT_EQ(pdf_array_len(out.ctx(), names), 0) << "the destination of page 3 is gone";
}

TEST(DeletePages, TakesTheFieldsOfRemovedWidgetsOutOfTheForm) {
  const TempDir dir;
  // Page 1: field "a" (field and widget in one); page 2: field "b" with its widget as a kid,
  // and field "c" with one widget on each page.
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] ";
  testing::write_file(
      dir / "form.pdf",
      testing::build_pdf({
          "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 8 0 R] >> >>",
          "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< " + page + "/Annots [5 0 R 9 0 R] >>",
          "<< " + page + "/Annots [7 0 R 10 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 50 20] /P 3 0 R >>",
          "<< /FT /Tx /T (b) /Kids [7 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [0 0 50 20] /P 4 0 R >>",
          "<< /FT /Tx /T (c) /Kids [9 0 R 10 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [0 30 50 50] /P 3 0 R >>",
          "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [0 30 50 50] /P 4 0 R >>",
      }));
  const auto deleted = delete_pdf_pages(dir / "form.pdf", dir / "out.pdf", "2");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  const OpenedPdf out(dir / "out.pdf");
  fz_context* ctx = out.ctx();
  pdf_obj* fields = out.at("Root/AcroForm/Fields");
  std::vector<std::string> names;
  for (int i = 0; i < pdf_array_len(ctx, fields); ++i)
    names.emplace_back(pdf_dict_get_text_string(ctx, pdf_array_get(ctx, fields, i), PDF_NAME(T)));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(pdf_array_len(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, fields, 1), PDF_NAME(Kids))),
            1);
}

TEST(DeletePages, RefusesToRemoveEveryPage) {
  const TempDir dir;
  testing::write_file(dir / "in.pdf", testing::text_pdf({"A", "B"}));
  EXPECT_EQ(error_of(delete_pdf_pages(dir / "in.pdf", dir / "out.pdf", "1-")),
            "Cannot delete every page: \"1-\" selects all of them, and a PDF needs at least one");
  EXPECT_EQ(error_of(delete_pdf_pages(dir / "in.pdf", dir / "out.pdf", "x")),
            "No page selected: \"x\" selects none of the 2 pages");
  EXPECT_EQ(delete_pdf_pages(dir / "in.pdf", dir / "out.pdf", "1-").error().kind,
            ErrorKind::invalid_request);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

TEST(ReorderPages, PutsPagesInOrderWithRepeatsAndLinksFollowing) {
  const TempDir dir;
  testing::write_file(dir / "nav.pdf", testing::navigation_pdf());
  const auto reordered = reorder_pdf_pages(dir / "nav.pdf", dir / "out.pdf", "3,1,2,1");
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  EXPECT_TRUE(has_object_streams(dir / "out.pdf"));
  EXPECT_EQ(page_texts(dir / "out.pdf"), (std::vector<std::string>{"N3", "N1", "N2", "N1"}));
  EXPECT_EQ(reordered->total_pages, 4u);
  const OpenedPdf out(dir / "out.pdf");
  EXPECT_EQ(out.bookmarks(),
            (std::vector<Bookmark>{{0, "Intro", 3}, {0, "Third", 1}, {1, "Child", 2}}));
  // Both copies of page 1 link to where pages 2 and 3 are now, through links of their own.
  EXPECT_EQ(out.link_targets(2), (std::vector<int>{3, 1}));
  EXPECT_EQ(out.link_targets(4), (std::vector<int>{3, 1}));
  fz_context* ctx = out.ctx();
  pdf_obj* first = pdf_dict_get(ctx, out.page_object(2), PDF_NAME(Annots));
  pdf_obj* again = pdf_dict_get(ctx, out.page_object(4), PDF_NAME(Annots));
  ASSERT_EQ(pdf_array_len(ctx, again), 2);
  EXPECT_NE(pdf_to_num(ctx, pdf_array_get(ctx, first, 0)),
            pdf_to_num(ctx, pdf_array_get(ctx, again, 0)));
  EXPECT_EQ(error_of(reorder_pdf_pages(dir / "nav.pdf", dir / "out.pdf", "1,4")),
            "Invalid page order: \"4\" names page 4, and the document has 3 pages");
}

TEST(ReorderPages, RepeatedFormPageGetsFieldsOfItsOwn) {
  const TempDir dir;
  testing::write_file(dir / "form.pdf", testing::form_pdf());
  const auto reordered = reorder_pdf_pages(dir / "form.pdf", dir / "out.pdf", "1,1");
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  const OpenedPdf out(dir / "out.pdf");
  EXPECT_EQ(pdf_array_len(out.ctx(), out.at("Root/AcroForm/Fields")), 2);
}

TEST(ReorderPages, PageLabelsFollowThePages) {
  const TempDir dir;
  // Four pages labelled i, ii, 1, 2.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
  for (int i = 0; i < 4; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  testing::write_file(dir / "labels.pdf", testing::build_pdf(objects));
  const auto reordered = reorder_pdf_pages(dir / "labels.pdf", dir / "out.pdf", "3,4,2");
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  EXPECT_EQ(labels(dir / "out.pdf"), (std::vector<std::string>{"/D1", "/D2", "/r2"}));
}

TEST(ArrangePages, ReordersTurnsAndDropsInOnePass) {
  const TempDir dir;
  testing::write_file(dir / "in.pdf", testing::text_pdf({"A", "B", "C"}));
  const auto arranged =
      arrange_pdf_pages(dir / "in.pdf", dir / "out.pdf", {{3, 90}, {1, 0}, {3, 180}});
  ASSERT_TRUE(arranged) << arranged.error().message;
  EXPECT_TRUE(testing::qpdf_check(dir / "out.pdf"));
  EXPECT_EQ(page_texts(dir / "out.pdf"), (std::vector<std::string>{"C", "A", "C"}));
  EXPECT_EQ(rotations(dir / "out.pdf"), (std::vector<int>{90, 0, 180}));
  EXPECT_EQ(error_of(arrange_pdf_pages(dir / "in.pdf", dir / "out.pdf", {{4, 0}})),
            "Invalid page arrangement: no page 4 in a document of 3 pages");
  EXPECT_EQ(error_of(arrange_pdf_pages(dir / "in.pdf", dir / "out.pdf", {{1, 45}})),
            "Invalid page arrangement: a turn of 45 degrees (0, 90, 180 or 270)");
}

TEST(PageEdits, NeedThePasswordAndKeepTheEncryption) {
  const TempDir dir;
  const auto locked = testing::testdata("locked-3-pages.pdf");
  EXPECT_EQ(error_of(rotate_pdf_pages(locked, dir / "out.pdf", "1", 90)),
            "Failed to open PDF: the document needs a password");
  RunOptions options;
  options.password = "guess";
  EXPECT_EQ(error_of(delete_pdf_pages(locked, dir / "out.pdf", "1", options)),
            "Failed to open PDF: the password is not correct");
  EXPECT_EQ(delete_pdf_pages(locked, dir / "out.pdf", "1", options).error().kind,
            ErrorKind::wrong_password);
  EXPECT_EQ(rotate_pdf_pages(locked, dir / "out.pdf", "1", 90).error().kind,
            ErrorKind::needs_password);
  options.password = "open sesame";
  const auto reordered = reorder_pdf_pages(locked, dir / "out.pdf", "3-1", options);
  ASSERT_TRUE(reordered) << reordered.error().message;
  const auto check = testing::run_process(
      {"/usr/bin/qpdf", "--requires-password", testing::host_path(dir / "out.pdf")});
  EXPECT_EQ(check.status, 0) << "still encrypted";
  const auto text = extract_document_text(dir / "out.pdf", std::nullopt, options);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->pages[0].text.find("Charlie"), std::string::npos);
}

}  // namespace
}  // namespace orvane
