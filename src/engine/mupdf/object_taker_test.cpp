#include "engine/mupdf/object_taker.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"

namespace orvane::mupdf {
namespace {

std::string sprinted(fz_context* ctx, pdf_obj* obj) {
  std::size_t length = 0;
  char* text = pdf_sprint_obj(ctx, nullptr, 0, &length, obj, 1, 0);
  std::string copy(text, length);
  fz_free(ctx, text);
  return copy;
}

// A new empty document, `d`, on a context of its own, `c`.
class ObjectTakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = new_context();
    ASSERT_TRUE(context);
    ctx_ = std::move(*context);
    c = ctx_.get();
    auto created = create_document(c, 17);
    ASSERT_TRUE(created);
    doc_ = std::move(*created);
    d = doc_.get();
  }

  Context ctx_;
  Document doc_;  // after ctx_: dropped first
  fz_context* c = nullptr;
  pdf_document* d = nullptr;
};

// The taker prints exactly what MuPDF's compact printer prints: the merged file's bytes depend on
// it, and a real printed differently would be a different number to some readers.
TEST_F(ObjectTakerTest, PrintsAsMuPdfPrints) {
  ObjectTaker taker(c, d);

  std::vector<pdf_obj*> values;
  for (const float real : {0.0f, -0.0f, 0.5f, -0.25f, 1e-7f, 3.4e-20f, 1e20f, 595.304f, 841.8898f,
                           123456.7f, -72.0001f, FLT_MAX, -FLT_MAX, INFINITY, NAN, FLT_MIN}) {
    values.push_back(pdf_new_real(c, real));
  }
  for (const std::int64_t integer : {0LL, -1LL, 2147483647LL, -2147483648LL, 42LL})
    values.push_back(pdf_new_int(c, integer));
  for (const char* name : {"Type", "A#B", "with space", "x/y", "(paren)", "\xC3\xA9t\xC3\xA9", ""})
    values.push_back(pdf_new_name(c, name));
  const std::vector<std::string> strings = {"",
                                            "plain text",
                                            "a (b) c\\d",
                                            "line\nbreak\rand\ttab\b\f",
                                            std::string("\0\x01\x7F", 3),
                                            "\xFE\xFF\x00T",
                                            "\xFF\xFEx",
                                            "\x80\x81\x82\x83\x84",
                                            "mostly text \x01"};
  for (const std::string& text : strings)
    values.push_back(pdf_new_string(c, text.data(), text.size()));

  pdf_obj* array = pdf_new_array(c, d, 8);
  pdf_array_push_int(c, array, 1);
  pdf_array_push_real(c, array, -2.5);
  pdf_array_push_drop(c, array, pdf_new_indirect(c, d, 12, 0));
  pdf_array_push(c, array, PDF_NAME(XYZ));
  pdf_array_push(c, array, PDF_NULL);
  pdf_array_push(c, array, PDF_TRUE);
  pdf_array_push_drop(c, array, pdf_new_array(c, d, 0));
  pdf_array_push_text_string(c, array, "(s)");
  pdf_obj* dict = pdf_new_dict(c, d, 8);
  pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Annot));
  pdf_dict_put_drop(c, dict, PDF_NAME(Rect), pdf_copy_array(c, array));
  pdf_dict_put_int(c, dict, PDF_NAME(F), 4);
  pdf_dict_put_bool(c, dict, PDF_NAME(Open), 0);
  pdf_dict_put_drop(c, dict, PDF_NAME(P), pdf_new_indirect(c, d, 3, 0));
  pdf_dict_put_drop(c, dict, PDF_NAME(A), pdf_new_dict(c, d, 0));
  pdf_dict_put_text_string(c, dict, PDF_NAME(T), "f\xC3\xBCr");
  values.push_back(array);
  values.push_back(dict);
  values.push_back(pdf_new_indirect(c, d, 7, 2));

  for (pdf_obj* value : values) {
    const std::string expected = sprinted(c, value);
    SCOPED_TRACE(expected);
    const auto printed = taker.printed(value);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(*printed, expected);
    pdf_drop_obj(c, value);
  }
}

// A stream comes out with its data as stored and its dictionary without /Length; a taken object
// leaves a free entry behind, which reads as null and is not taken twice.
TEST_F(ObjectTakerTest, TakesObjectsOutOfTheDocument) {
  ObjectTaker taker(c, d);

  pdf_obj* plain = pdf_add_new_dict(c, d, 2);
  pdf_dict_put(c, plain, PDF_NAME(Type), PDF_NAME(Page));
  const int plain_num = pdf_to_num(c, plain);
  pdf_drop_obj(c, plain);
  fz_buffer* data = fz_new_buffer_from_copied_data(
      c, reinterpret_cast<const unsigned char*>("0 0 m 1 1 l S"), 13);
  pdf_obj* stream = pdf_add_stream(c, d, data, nullptr, 0);
  const int stream_num = pdf_to_num(c, stream);
  fz_drop_buffer(c, data);

  const auto first = taker.take(plain_num);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->kind, ObjectTaker::Kind::plain);
  EXPECT_EQ(first->value, "<</Type/Page>>");
  const auto again = taker.take(plain_num);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, ObjectTaker::Kind::none);
  pdf_obj* ref = pdf_new_indirect(c, d, plain_num, 0);
  EXPECT_TRUE(pdf_is_null(c, ref));
  pdf_drop_obj(c, ref);

  const auto taken = taker.take(stream_num);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->kind, ObjectTaker::Kind::stream);
  EXPECT_EQ(taken->value, "<<>>");
  EXPECT_EQ(taken->data, "0 0 m 1 1 l S");
  EXPECT_TRUE(taken->unfiltered);
  pdf_drop_obj(c, stream);

  const auto outside = taker.take(pdf_xref_len(c, d) + 5);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->kind, ObjectTaker::Kind::none);
  const auto trailer = taker.trailer_entries();
  ASSERT_TRUE(trailer) << trailer.error();
  EXPECT_EQ(trailer->find("/Size"), std::string::npos);
  EXPECT_NE(trailer->find("/Root"), std::string::npos);
}

}  // namespace
}  // namespace orvane::mupdf
