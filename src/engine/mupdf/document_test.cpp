#include "engine/mupdf/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mupdf/context.h"
#include "testsupport.h"

namespace orvane::mupdf {
namespace {

// A PDF of one page and streams of `sizes` bytes (objects 4, 5...), each byte a function of its
// position, so that a read from the wrong offset shows. With `update`, an incremental update
// replaces the first stream and the catalog: the parser reads the last section, then seeks back to
// the first. With `damaged`, startxref points nowhere and MuPDF repairs the file by scanning it.
std::string streams_pdf(const std::vector<std::size_t>& sizes, bool update, bool damaged) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> at;
  auto object = [&](const std::string& body) {
    at.push_back(pdf.size());
    pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto stream = [](std::size_t size, int seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      data[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + (i >> 8)) & 0xFF);
    return "<</Length " + std::to_string(size) + ">>\nstream\n" + data + "\nendstream";
  };
  object("<</Type/Catalog/Pages 2 0 R>>");
  object("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
  for (std::size_t i = 0; i < sizes.size(); ++i) object(stream(sizes[i], static_cast<int>(i)));
  auto xref = [&](std::size_t first, std::size_t count, const std::string& trailer) {
    const std::size_t start = pdf.size();
    pdf += "xref\n";
    if (first > 0) pdf += "0 1\n0000000000 65535 f \n";
    pdf += std::to_string(first) + " " + std::to_string(count) + "\n";
    for (std::size_t num = first; num < first + count; ++num) {
      char entry[21];
      if (num == 0)
        std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
      else
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at[num - 1]);
      pdf += entry;
    }
    pdf += "trailer\n<<" + trailer + ">>\nstartxref\n" +
           std::to_string(damaged ? start + 100000 : start) + "\n%%EOF\n";
    return start;
  };
  const std::string size = "/Size " + std::to_string(at.size() + 1);
  const std::size_t first_xref = xref(0, at.size() + 1, size + "/Root 1 0 R");
  if (update) {
    at[0] = pdf.size();
    pdf += "1 0 obj\n<</Type/Catalog/Pages 2 0 R/Lang(en)>>\nendobj\n";
    at[3] = pdf.size();
    pdf += "4 0 obj\n" + stream(sizes[0] + 3, 99) + "\nendobj\n";
    // The section lists objects 1 and 4 only: one subsection each.
    const std::size_t start = pdf.size();
    char entry[21];
    pdf += "xref\n1 1\n";
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at[0]);
    pdf += entry;
    pdf += "4 1\n";
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at[3]);
    pdf += entry;
    pdf += "trailer\n<<" + size + "/Root 1 0 R/Prev " + std::to_string(first_xref) +
           ">>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
  }
  return pdf;
}

// Every object of `doc` as MuPDF prints it, each stream followed by its stored bytes.
std::vector<std::string> every_object(fz_context* ctx, pdf_document* doc) {
  std::vector<std::string> objects;
  const auto read = guarded(ctx, [&] {
    const int count = pdf_xref_len(ctx, doc);
    for (int num = 1; num < count; ++num) {
      pdf_obj* obj = pdf_load_object(ctx, doc, num);
      fz_buffer* printed = fz_new_buffer(ctx, 256);
      fz_output* out = fz_new_output_with_buffer(ctx, printed);
      pdf_print_obj(ctx, out, obj, 1, 0);
      fz_close_output(ctx, out);
      fz_drop_output(ctx, out);
      if (pdf_is_stream(ctx, obj)) {
        fz_buffer* data = pdf_load_raw_stream_number(ctx, doc, num);
        fz_append_buffer(ctx, printed, data);
        fz_drop_buffer(ctx, data);
      }
      unsigned char* bytes = nullptr;
      const std::size_t size = fz_buffer_storage(ctx, printed, &bytes);
      objects.emplace_back(reinterpret_cast<const char*>(bytes), size);
      fz_drop_buffer(ctx, printed);
      pdf_drop_obj(ctx, obj);
    }
  });
  EXPECT_TRUE(read) << read.error().message;
  return objects;
}

// The file is read through a window that seeks inside it need not read again: every object and
// stream must come out as MuPDF reads them from the same bytes in memory, whether the reads run
// past the window, seek back to an earlier section or scan the file to repair it.
TEST(OpenDocument, ReadsEveryObjectAsFromMemory) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool update;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"small streams", {10, 300, 0, 4000}, false, false},
      {"streams across windows", {8191, 8192, 8193, 16385, 70000, 5, 40000}, false, false},
      {"incremental update", {20000, 100, 33000}, true, false},
      {"repaired", {12000, 50000, 7}, false, true},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = streams_pdf(c.sizes, c.update, c.damaged);
    const auto path = dir.path() / "doc.pdf";
    testing::write_file(path, bytes);
    auto ctx = new_context();
    ASSERT_TRUE(ctx) << ctx.error();
    auto doc = open_document(ctx->get(), path);
    ASSERT_TRUE(doc) << doc.error().message;
    pdf_document* from_memory = nullptr;
    fz_context* c_ctx = ctx->get();
    ASSERT_TRUE(guarded(c_ctx, [&] {
      fz_stream* stm =
          fz_open_memory(c_ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      fz_try(c_ctx) {
        from_memory = pdf_open_document_with_stream(c_ctx, stm);
      }
      fz_always(c_ctx) {
        fz_drop_stream(c_ctx, stm);
      }
      fz_catch(c_ctx) {
        fz_rethrow(c_ctx);
      }
    }));
    Document expected(c_ctx, from_memory);
    const auto got = every_object(c_ctx, doc->get());
    EXPECT_EQ(got.size(), c.sizes.size() + 3);
    EXPECT_EQ(got, every_object(c_ctx, expected.get()));
    EXPECT_EQ(doc->get()->repair_attempted, c.damaged ? 1 : 0);
  }
}

TEST(OpenDocument, MissingFileIsMuPdfsMessage) {
  auto ctx = new_context();
  ASSERT_TRUE(ctx) << ctx.error();
  testing::TempDir dir;
  const auto path = dir.path() / "none.pdf";
  const auto doc = open_document(ctx->get(), path);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "cannot open " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvane::mupdf
