#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "copy_test_support.h"
#include "engine/deflate.h"
#include "engine/engine.h"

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
  return bytes.find("/Type/ObjStm") != std::string::npos &&
         bytes.find("/Type/XRef") != std::string::npos &&
         bytes.find("\nxref\n") == std::string::npos;
}

class MergeTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return dir / name;
  }
  std::vector<std::string> texts(const std::filesystem::path& pdf) {
    std::vector<std::string> out;
    for (int page = 1; page <= testing::page_count(pdf); ++page)
      out.push_back(testing::page_text(pdf, page));
    return out;
  }
  testing::TempDir dir;
};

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
TEST_F(MergeTest, StreamsWithTheSameBytesAreStoredOnce) {
  const auto a = write("a.pdf", testing::text_pdf({"A1", "Same", "Same"}));
  const auto b = write("b.pdf", testing::text_pdf({"A2"}));
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({a, b, a}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"A1", "Same", "Same", "A2", "A1", "Same", "Same"}));
  const OpenedPdf merged(out);
  std::vector<int> contents;
  for (int page = 1; page <= 7; ++page) {
    contents.push_back(pdf_to_num(
        merged.ctx(), pdf_dict_get(merged.ctx(), merged.page_object(page), PDF_NAME(Contents))));
  }
  EXPECT_EQ(contents[4], contents[0]);
  EXPECT_EQ(contents[2], contents[1]);
  EXPECT_EQ(contents[5], contents[1]);
  EXPECT_EQ(contents[6], contents[1]);
  EXPECT_NE(contents[3], contents[0]);
  EXPECT_NE(contents[1], contents[0]);
  const std::string bytes = testing::read_file(out);
  std::size_t streams = 0;
  for (std::size_t at = bytes.find("\nstream\n"); at != std::string::npos;
       at = bytes.find("\nstream\n", at + 1)) {
    ++streams;
  }
  EXPECT_EQ(streams, 3u + 2u);  // three contents, the object stream and the cross-reference stream

  // In a longer document the first copies are written, deflated, before the second ones come.
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i)
    lines.push_back("Line " + std::to_string(i) + " and so on and so on and so on and so on");
  const auto long_one = write("long.pdf", testing::text_pdf(lines));
  const auto twice = dir / "twice.pdf";
  ASSERT_TRUE(merge_pdfs({long_one, long_one}, twice));
  ASSERT_TRUE(testing::qpdf_check(twice));
  const OpenedPdf both(twice);
  for (const int page : {1, 150, 300}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pdf_to_num(both.ctx(),
                         pdf_dict_get(both.ctx(), both.page_object(page), PDF_NAME(Contents))),
              pdf_to_num(both.ctx(), pdf_dict_get(both.ctx(), both.page_object(page + 300),
                                                  PDF_NAME(Contents))));
    EXPECT_EQ(testing::page_text(twice, page + 300), lines[static_cast<std::size_t>(page - 1)]);
  }
}

// The resources a form holds in its dictionary go into an object of their own, which object
// streams deflate; forms with the same resources share that object.
TEST_F(MergeTest, ResourcesOfStreamsBecomeObjectsOfTheirOwn) {
  const std::string resources =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/ProcSet [/PDF /Text] >>";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"};
  for (const std::string text : {"First form", "Second form"}) {
    const std::size_t page = objects.size() + 1;
    const std::string draw = "/X1 Do";
    const std::string form = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
        "<< /X1 " +
        std::to_string(page + 1) + " 0 R >> >> /Contents " + std::to_string(page + 2) + " 0 R >>");
    objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources +
                      " /Length " + std::to_string(form.size()) + " >>\nstream\n" + form +
                      "\nendstream");
    objects.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                      "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
  const auto input = write("forms.pdf", testing::build_pdf(objects));
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({input}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  const OpenedPdf merged(out);
  fz_context* ctx = merged.ctx();
  std::vector<int> forms;
  std::vector<int> shared;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    pdf_obj* form = pdf_dict_getp(ctx, merged.page_object(page), "Resources/XObject/X1");
    pdf_obj* form_resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
    EXPECT_TRUE(pdf_is_indirect(ctx, form_resources));
    forms.push_back(pdf_to_num(ctx, form));
    shared.push_back(pdf_to_num(ctx, form_resources));
    EXPECT_TRUE(testing::render_page(out, page) == testing::render_page(input, page));
  }
  EXPECT_NE(forms[0], forms[1]);
  EXPECT_EQ(shared[0], shared[1]);
  EXPECT_EQ(testing::page_text(out, 2), "Second form");
}

// Small Flate data made at zlib's fastest level is deflated anew: the same content in fewer
// bytes. Large data (here over 64 KiB deflated) is kept as it is, its bytes unchanged.
TEST_F(MergeTest, FastestDeflatedStreamsAreDeflatedAnewWhenSmall) {
  struct Case {
    const char* name;
    int lines;
    bool deflated_anew;
  };
  for (const Case& c : {Case{"small", 40, true}, Case{"large", 20000, false}}) {
    SCOPED_TRACE(c.name);
    std::string content;
    std::uint32_t noise = 12345;  // varied numbers, so that the large page stays large deflated
    for (int line = 0; line < c.lines; ++line) {
      noise = noise * 1103515245 + 12345;
      content += "BT /F1 12 Tf 72 " + std::to_string(760 - 18 * (line % 40)) + " Td (Line " +
                 std::to_string(line) + " " + std::to_string(noise) + ") Tj ET\n";
    }
    ZlibCodec fastest(1);
    const std::string stored = *fastest.compress(content, content.size());
    ASSERT_EQ(static_cast<unsigned char>(stored[1]) >> 6, 0);  // the header says "fastest"
    ASSERT_EQ(stored.size() > (std::size_t{64} << 10), !c.deflated_anew);
    const auto input =
        write("fast.pdf",
              testing::build_pdf(
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                   "<< /F1 5 0 R >> >> /Contents 4 0 R >>",
                   "<< /Filter /FlateDecode /Length " + std::to_string(stored.size()) +
                       " >>\nstream\n" + stored + "\nendstream",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    const auto out = dir / "out.pdf";

    ASSERT_TRUE(merge_pdfs({input}, out));
    ASSERT_TRUE(testing::qpdf_check(out));
    const OpenedPdf merged(out);
    fz_context* ctx = merged.ctx();
    const int contents =
        pdf_to_num(ctx, pdf_dict_get(ctx, merged.page_object(1), PDF_NAME(Contents)));
    fz_buffer* raw = pdf_load_raw_stream_number(ctx, merged.pdf(), contents);
    fz_buffer* decoded = pdf_load_stream_number(ctx, merged.pdf(), contents);
    const std::string_view raw_bytes(reinterpret_cast<const char*>(raw->data), raw->len);
    if (c.deflated_anew) {
      EXPECT_LT(raw->len, stored.size());
    } else {
      EXPECT_EQ(raw_bytes, stored);
    }
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(decoded->data), decoded->len),
              content);
    fz_drop_buffer(ctx, raw);
    fz_drop_buffer(ctx, decoded);
    if (c.deflated_anew) {
      EXPECT_TRUE(testing::render_page(out, 1) == testing::render_page(input, 1));
    }
  }
}

// ASCII85 and ASCIIHex layers only make a stream larger: the merged file stores the bytes they
// decode to, under the filters that follow them, unless a layer does not decode whole.
TEST_F(MergeTest, TextLayersOfStreamsAreDropped) {
  const auto hex = [](std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
    return out + ">";
  };
  const auto ascii85 = [](std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
      const std::size_t n = std::min<std::size_t>(4, bytes.size() - at);
      std::uint32_t group = 0;
      for (std::size_t i = 0; i < 4; ++i)
        group = group << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
      char digits[5];
      for (int i = 4; i >= 0; --i, group /= 85) digits[i] = static_cast<char>('!' + group % 85);
      out.append(digits, n + 1);
    }
    return out + "~>";
  };
  std::string content;
  for (int line = 0; line < 20; ++line)
    content += "BT /F1 12 Tf 72 " + std::to_string(700 - 20 * line) + " Td (Line " +
               std::to_string(line) + ") Tj ET\n";
  ZlibCodec codec(6);
  const std::string deflated = *codec.compress(content, content.size());
  struct Case {
    const char* name;
    std::string dict;  // the content stream's filter entries
    std::string data;
    const char* filter_after;  // printed, or "" for none
    bool parms_after;
  };
  const std::vector<Case> cases = {
      {"hex alone", "/Filter /ASCIIHexDecode", hex(content), "/FlateDecode", false},
      {"ascii85 over flate", "/Filter [/ASCII85Decode /FlateDecode] /DecodeParms [null null]",
       ascii85(deflated), "/FlateDecode", false},
      {"hex over ascii85 over flate", "/Filter [/AHx /A85 /Fl]", hex(ascii85(deflated)), "/Fl",
       false},
      {"hex without its end", "/Filter /ASCIIHexDecode", hex(content).substr(0, 2 * content.size()),
       "/ASCIIHexDecode", false},
      {"parameters that do not line up", "/Filter [/A85 /FlateDecode] /DecodeParms << >>",
       ascii85(deflated), "[/A85/FlateDecode]", true},
      // Not deflated either: the parameters would then apply to the new filter.
      {"parameters without a filter", "/DecodeParms << /Predictor 12 /Columns 4 >>", content, "",
       true},
  };
  std::vector<std::string> streams;
  for (const Case& c : cases) {
    streams.push_back("<< " + c.dict + " /Length " + std::to_string(c.data.size()) +
                      " >>\nstream\n" + c.data + "\nendstream");
  }
  const auto input = write("layers.pdf", testing::pages_pdf(streams));
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({input}, out));
  // qpdf refuses the parameters that do not line up, in the input as in the output.
  const auto checked = dir / "checked.pdf";
  ASSERT_TRUE(merge_pdfs({{input, "1-4"}}, checked));
  EXPECT_TRUE(testing::qpdf_check(checked));
  const OpenedPdf merged(out);
  fz_context* ctx = merged.ctx();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int page = static_cast<int>(i) + 1;
    pdf_obj* contents = pdf_dict_get(ctx, merged.page_object(page), PDF_NAME(Contents));
    pdf_obj* filter = pdf_dict_get(ctx, contents, PDF_NAME(Filter));
    std::string printed;
    if (filter != nullptr) {
      std::size_t length = 0;
      char* text = pdf_sprint_obj(ctx, nullptr, 0, &length, filter, 1, 0);
      printed.assign(text, length);
      fz_free(ctx, text);
    }
    EXPECT_EQ(printed, cases[i].filter_after);
    EXPECT_EQ(pdf_dict_get(ctx, contents, PDF_NAME(DecodeParms)) != nullptr, cases[i].parms_after);
    EXPECT_TRUE(testing::render_page(out, page) == testing::render_page(input, page));
  }
  EXPECT_EQ(testing::page_text(out, 1), testing::page_text(input, 1));
}

TEST_F(MergeTest, InheritedAttributesRenderAsInTheInput) {
  const auto inherited = write("inherited.pdf", inherited_pdf());
  const auto b = write("b.pdf", testing::text_pdf({"B1", "B2"}));
  const auto out = dir / "out.pdf";

  ASSERT_TRUE(merge_pdfs({b, inherited}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_EQ(texts(out), (std::vector<std::string>{"B1", "B2", "One", "Two", "Three"}));
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(testing::render_page(out, page + 2) == testing::render_page(inherited, page));
  }
  // Nothing of the input's page tree is carried: the output's one node lists the pages.
  const OpenedPdf merged(out);
  EXPECT_EQ(pdf_array_len(merged.ctx(), merged.at("Root/Pages/Kids")), 5);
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

  ASSERT_TRUE(merge_pdfs({a, named, named}, out));
  ASSERT_TRUE(testing::qpdf_check(out));
  EXPECT_TRUE(packed(out));
  const OpenedPdf merged(out);
  EXPECT_EQ(merged.link_targets(3), (std::vector<int>{5, 3, 4}));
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
    EXPECT_EQ(pdf_to_num(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)), 0)),
              pdf_to_num(ctx, field));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"name", "name_2"}));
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
