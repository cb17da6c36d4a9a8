#include "engine/mupdf/document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/platform.h"

namespace orvane::mupdf {
namespace {

// An output file that counts the bytes it was given. MuPDF's file output asks the operating
// system for its position before every object it writes (one system call per object); the
// writer needs only the count.
struct CountingFile {
  std::FILE* file = nullptr;
  std::int64_t written = 0;
};

void counting_write(fz_context* ctx, void* state, const void* data, std::size_t size) {
  auto* out = static_cast<CountingFile*>(state);
  if (std::fwrite(data, 1, size, out->file) != size)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
  out->written += static_cast<std::int64_t>(size);
}

std::int64_t counting_tell(fz_context* /*ctx*/, void* state) {
  return static_cast<CountingFile*>(state)->written;
}

void counting_close(fz_context* ctx, void* state) {
  if (std::fflush(static_cast<CountingFile*>(state)->file) != 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
}

}  // namespace

void Document::close_and_abandon() {
  if (doc_ == nullptr) return;
  fz_stream* file = doc_->file;
  if (file != nullptr && file->refs != 1) return reset();
  doc_->file = nullptr;
  fz_drop_stream(ctx_, file);
  doc_ = nullptr;
}

std::expected<Document, std::string> open_document(fz_context* ctx,
                                                   const std::filesystem::path& path) {
  const std::string name = platform::c_path(path);
  pdf_document* doc = nullptr;
  if (auto opened = guarded(ctx, [&] { doc = pdf_open_document(ctx, name.c_str()); }); !opened)
    return std::unexpected(opened.error());
  return Document(ctx, doc);
}

std::expected<Document, std::string> open_readable_document(fz_context* ctx,
                                                            const std::filesystem::path& path) {
  auto doc = open_document(ctx, path);
  if (doc && needs_password(ctx, doc->get()))
    return std::unexpected(std::string("the document needs a password"));
  return doc;
}

bool needs_password(fz_context* ctx, pdf_document* doc) {
  bool needed = false;
  std::ignore = guarded(ctx, [&] { needed = pdf_needs_password(ctx, doc) != 0; });
  return needed;
}

int version_of(fz_context* ctx, pdf_document* doc) {
  int version = 17;
  std::ignore = guarded(ctx, [&] { version = pdf_version(ctx, doc); });
  return version;
}

std::expected<Document, std::string> create_document(fz_context* ctx, int version) {
  pdf_document* doc = nullptr;
  if (auto made = guarded(ctx, [&] { doc = pdf_create_document(ctx); }); !made)
    return std::unexpected(made.error());
  doc->version = version;
  return Document(ctx, doc);
}

std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                               std::FILE* file) {
  pdf_write_options options = pdf_default_write_options;
  options.do_compress = 1;
  CountingFile state{file, 0};
  fz_output* out = nullptr;
  return guarded(ctx, [&] {
    fz_try(ctx) {
      out = fz_new_output(ctx, 1 << 16, &state, counting_write, counting_close, nullptr);
      out->tell = counting_tell;
      pdf_write_document(ctx, doc, out, &options);
      fz_close_output(ctx, out);
    }
    fz_always(ctx) {
      fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
      fz_rethrow(ctx);
    }
  });
}

}  // namespace orvane::mupdf
