#include "engine/qpdf/object_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "copy_test_support.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"

namespace orvane {
namespace {

// The file as MuPDF writes it (every object on its own, a classic table), from `source`.
std::filesystem::path written_by_mupdf(const std::filesystem::path& source,
                                       const std::filesystem::path& target) {
  auto ctx = mupdf::new_context();
  EXPECT_TRUE(ctx);
  auto doc = mupdf::open_document(ctx->get(), source);
  EXPECT_TRUE(doc) << doc.error().message;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.string().c_str(), "wb"),
                                                       std::fclose);
  EXPECT_TRUE(file && mupdf::save_document(ctx->get(), doc->get(), file.get()));
  return target;
}

std::string printed(fz_context* ctx, pdf_obj* obj) {
  std::size_t length = 0;
  // With a null buffer of capacity 0, MuPDF allocates the text itself, hence the `fz_free` below.
  // The copy uses the reported length, so it does not depend on a terminator.
  char* text = pdf_sprint_obj(ctx, nullptr, 0, &length, obj, 1, 0);
  std::string copy(text, length);
  fz_free(ctx, text);
  return copy;
}

// Every object of `packed` has the number and value it had in `written`; streams keep their bytes.
void expect_same_objects(const std::filesystem::path& written,
                         const std::filesystem::path& packed) {
  const testing::OpenedPdf before(written);
  const testing::OpenedPdf after(packed);
  ASSERT_TRUE(before.ok() && after.ok());
  fz_context* a = before.ctx();
  fz_context* b = after.ctx();
  const int count = pdf_xref_len(a, before.pdf());
  // Not equality: object streams and the cross-reference stream are objects too and may take
  // numbers past the old end.
  ASSERT_GE(pdf_xref_len(b, after.pdf()), count);
  // Object 0 is the head of the free list and holds no value, so the comparison starts at 1.
  for (int num = 1; num < count; ++num) {
    SCOPED_TRACE(num);
    pdf_obj* x = pdf_load_object(a, before.pdf(), num);
    pdf_obj* y = pdf_load_object(b, after.pdf(), num);
    // The objects belong to different documents, so their printed text is compared. A reference
    // prints as its number, such as `5 0 R`, so a renumbered target would show up here.
    EXPECT_EQ(printed(a, x), printed(b, y));
    if (pdf_obj_num_is_stream(a, before.pdf(), num)) {
      // Raw means before any filter is undone: a stream deflated again would fail even if it
      // decoded to the same data.
      fz_buffer* xs = pdf_load_raw_stream_number(a, before.pdf(), num);
      fz_buffer* ys = pdf_load_raw_stream_number(b, after.pdf(), num);
      unsigned char* xd = nullptr;
      unsigned char* yd = nullptr;
      // `xd` and `yd` point into the buffers, which therefore must be dropped only after the
      // comparison.
      const std::size_t xn = fz_buffer_storage(a, xs, &xd);
      const std::size_t yn = fz_buffer_storage(b, ys, &yd);
      EXPECT_EQ(std::string_view(reinterpret_cast<char*>(xd), xn),
                std::string_view(reinterpret_cast<char*>(yd), yn));
      fz_drop_buffer(a, xs);
      fz_drop_buffer(b, ys);
    }
    pdf_drop_obj(a, x);
    pdf_drop_obj(b, y);
  }
}

// pack_written_file from one named file to another; the error when either cannot be opened.
std::expected<bool, std::string> pack(const std::filesystem::path& input,
                                      const std::filesystem::path& output,
                                      std::size_t stream_bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(input.string().c_str(), "rb"),
                                                     std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(output.string().c_str(), "wb"),
                                                      std::fclose);
  if (!in || !out) return std::unexpected(std::string("cannot open"));
  // `pack_written_file` leaves both files open; the two owners close them once the result is made,
  // so the output is complete for the caller.
  return pack_written_file(in.get(), out.get(), 9, stream_bytes);
}

TEST(PackWrittenFile, KeepsEveryObjectWithItsNumberInObjectStreams) {
  const testing::TempDir dir;
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"navigation", testing::navigation_pdf()},
                                                        {"form", testing::form_pdf()},
                                                        {"named", testing::named_dests_pdf()}}) {
    SCOPED_TRACE(name);
    testing::write_file(dir / (name + ".pdf"), bytes);
    const auto written = written_by_mupdf(dir / (name + ".pdf"), dir / (name + "-written.pdf"));
    const auto packed = dir / (name + "-packed.pdf");
    // Small object streams, so that there are several.
    const auto result = pack(written, packed, 200);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_TRUE(testing::qpdf_check(packed));
    const std::string text = testing::read_file(packed);
    // Stream dictionaries stay uncompressed in the file, so a plain text search finds these types.
    EXPECT_NE(text.find("/Type/ObjStm"), std::string::npos);
    EXPECT_NE(text.find("/Type/XRef"), std::string::npos);
    expect_same_objects(written, packed);
    EXPECT_TRUE(testing::render_page(packed, 1) == testing::render_page(written, 1));
  }
}

TEST(PackWrittenFile, RefusesFilesOfAnotherShape) {
  const testing::TempDir dir;
  testing::write_file(dir / "form.pdf", testing::form_pdf());
  const auto written = written_by_mupdf(dir / "form.pdf", dir / "written.pdf");
  const auto packed = dir / "packed.pdf";
  // `value_or(false)` makes an error and a refusal both fail here, since the next step needs a
  // file that really was packed.
  ASSERT_TRUE(pack(written, packed, 1 << 16).value_or(false));
  // Already packed: its table is a stream, not the classic table this reads.
  const auto again = pack(packed, dir / "again.pdf", 1 << 16);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Not a PDF at all.
  testing::write_file(dir / "text.txt", "just some text\n");
  const auto text = pack(dir / "text.txt", dir / "out.pdf", 1 << 16);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
}

}  // namespace
}  // namespace orvane
