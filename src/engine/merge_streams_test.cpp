#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "copy_test_support.h"
#include "engine/deflate.h"
#include "engine/engine.h"
#include "merge_fixture.h"

namespace orvane {
namespace {

using testing::OpenedPdf;

// The streams merge writes: stored once, deflated where that pays, their text layers dropped.
class MergeStreamsTest : public MergeFixture {};

TEST_F(MergeStreamsTest, StreamsWithTheSameBytesAreStoredOnce) {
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
TEST_F(MergeStreamsTest, ResourcesOfStreamsBecomeObjectsOfTheirOwn) {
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
TEST_F(MergeStreamsTest, FastestDeflatedStreamsAreDeflatedAnewWhenSmall) {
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
TEST_F(MergeStreamsTest, TextLayersOfStreamsAreDropped) {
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

}  // namespace
}  // namespace orvane
