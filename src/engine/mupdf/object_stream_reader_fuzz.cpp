// Fuzz target: the object-stream reader on any decoded object stream. The bytes are the stream's
// data (its header of numbers and offsets, then the objects) after three bytes that choose /N,
// a shift of /First and whether the data is deflated; a cross-reference stream puts objects 1..N
// in it, object 1 the catalog. The page tree is walked with MuPDF alone and through the reader
// serving one object at a time and whole streams: the reader never fails, and its walks end as
// MuPDF's does (an object-by-object walk may also succeed where MuPDF fails, or say it is mixed).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/copy/source_pages.h"
#include "engine/deflate.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/object_stream_reader.h"

namespace {

const std::filesystem::path& work_file() {
  static const std::filesystem::path file = [] {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    return base / ("orvane-objstm-fuzz-" + std::to_string(::getpid()) + ".pdf");
  }();
  return file;
}

void put_field(std::string& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 255);
}

std::string packed_pdf(int count, int first, bool flate, const std::string& decoded) {
  std::string data = decoded;
  if (flate) {
    orvane::ZlibCodec codec(1);
    auto deflated = codec.compress(decoded, decoded.size() + 1024);
    if (deflated) data = std::move(*deflated);
  }
  const int stream = count + 1;
  const int xref = count + 2;
  std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  const std::size_t stream_at = pdf.size();
  pdf += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(count) +
         " /First " + std::to_string(first) + " /Length " + std::to_string(data.size()) +
         (flate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  const std::size_t xref_at = pdf.size();
  std::string rows;
  rows += '\0';
  put_field(rows, 0, 4);
  put_field(rows, 65535, 2);
  for (int i = 0; i < count; ++i) {
    rows += '\2';
    put_field(rows, static_cast<std::uint64_t>(stream), 4);
    put_field(rows, static_cast<std::uint64_t>(i), 2);
  }
  for (const std::size_t at : {stream_at, xref_at}) {
    rows += '\1';
    put_field(rows, at, 4);
    put_field(rows, 0, 2);
  }
  pdf += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

enum class Loading { mupdf, one_by_one, whole_streams };

struct Walk {
  bool opened = false;
  std::string error;
  std::vector<int> pages;
  bool mixed = false;
  // Two failures agree whatever their messages: a tree that one walk cannot find may read empty
  // to the other, and both are the same refusal of the document.
  bool operator==(const Walk& other) const {
    return opened == other.opened && error.empty() == other.error.empty() && pages == other.pages;
  }
};

Walk walk(Loading loading) {
  Walk seen;
  auto ctx = orvane::mupdf::new_private_context();
  if (!ctx) std::abort();
  auto doc = orvane::mupdf::open_document(ctx->get(), work_file());
  if (!doc) return seen;
  seen.opened = true;
  orvane::mupdf::ObjectStreamReader reader(
      ctx->get(), doc->get(),
      loading == Loading::whole_streams ? orvane::mupdf::ObjectStreamReader::Serving::whole_streams
                                        : orvane::mupdf::ObjectStreamReader::Serving::one_object);
  orvane::pdfcopy::SourcePages source(ctx->get(), doc->get(), 1 << 20);
  if (loading != Loading::mupdf) source.stream_reader = &reader;
  if (auto read = orvane::pdfcopy::read_page_tree(source); !read) seen.error = read.error().message;
  for (const auto& slot : source.pages) seen.pages.push_back(pdf_to_num(ctx->get(), slot.page));
  seen.mixed = reader.mixed();
  return seen;
}

void print(const char* name, const Walk& seen) {
  std::fprintf(stderr, "%s: opened %d, error \"%s\", mixed %d, pages", name, seen.opened,
               seen.error.c_str(), seen.mixed);
  for (const int page : seen.pages) std::fprintf(stderr, " %d", page);
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int count = 1 + data[0] % 16;
  const bool flate = (data[2] & 1) != 0;
  const std::string decoded(reinterpret_cast<const char*>(data) + 3, size - 3);
  // /First where the header ends (after the first line), moved by the second byte.
  const std::size_t line = decoded.find('\n');
  const int first = static_cast<int>(line == std::string::npos ? decoded.size() : line + 1) +
                    static_cast<std::int8_t>(data[1]) / 16;
  {
    std::FILE* file = std::fopen(work_file().c_str(), "wb");
    if (file == nullptr) return 0;
    const std::string pdf = packed_pdf(count, first, flate, decoded);
    const bool written = std::fwrite(pdf.data(), 1, pdf.size(), file) == pdf.size();
    if (std::fclose(file) != 0 || !written) return 0;
  }
  const Walk mupdf = walk(Loading::mupdf);
  const Walk whole = walk(Loading::whole_streams);
  const Walk alone = walk(Loading::one_by_one);
  const bool whole_differs = !(whole == mupdf);
  // Alone, the reader may read a tree whose stream MuPDF fails for an object nobody asks for.
  const bool alone_differs =
      !alone.mixed && !(alone == mupdf) && !(mupdf.error != "" && alone.error == "");
  if (whole_differs || alone_differs) {
    print("mupdf", mupdf);
    print("whole streams", whole);
    print("one object", alone);
    std::abort();
  }
  return 0;
}
