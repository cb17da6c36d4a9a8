#include "engine/mupdf/document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  auto* out = static_cast<CountingFile*>(state);
  std::FILE* file = out->file;
  out->file = nullptr;
  if (std::fclose(file) != 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
}

void counting_drop(fz_context* /*ctx*/, void* state) {
  auto* out = static_cast<CountingFile*>(state);
  if (out->file != nullptr) std::fclose(out->file);
  out->file = nullptr;
}

std::expected<void, std::string> write_file(fz_context* ctx, pdf_document* doc, const char* name,
                                            const pdf_write_options& options) {
  CountingFile file;
  file.file = std::fopen(name, "wb");
  if (file.file == nullptr) {
    return std::unexpected("cannot open file '" + std::string(name) + "': " + std::strerror(errno));
  }
  CountingFile* state = &file;
  fz_output* volatile out = nullptr;
  pdf_write_options opts = options;
  fz_try(ctx) {
    out = fz_new_output(ctx, 1 << 16, state, counting_write, counting_close, counting_drop);
    out->tell = counting_tell;
    pdf_write_document(ctx, doc, out, &opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
  }
  fz_catch(ctx) {
    counting_drop(ctx, state);  // when the output could not even be made
    return std::unexpected(std::string(fz_caught_message(ctx)));
  }
  return {};
}

}  // namespace

std::expected<Document, std::string> open_document(fz_context* ctx,
                                                   const std::filesystem::path& path) {
  const std::string name = platform::c_path(path);
  const char* c_name = name.c_str();
  pdf_document* doc = nullptr;
  fz_try(ctx) {
    doc = pdf_open_document(ctx, c_name);
  }
  fz_catch(ctx) {
    return caught(ctx);
  }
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
  fz_var(needed);
  fz_try(ctx) {
    needed = pdf_needs_password(ctx, doc) != 0;
  }
  fz_catch(ctx) {
    needed = false;
  }
  return needed;
}

std::expected<Document, std::string> create_document(fz_context* ctx, int version) {
  pdf_document* volatile doc = nullptr;
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
  }
  fz_catch(ctx) {
    return caught(ctx);
  }
  doc->version = version;
  return Document(ctx, doc);
}

std::expected<int, std::string> count_pages(fz_context* ctx, pdf_document* doc) {
  volatile int count = 0;
  fz_try(ctx) {
    count = pdf_count_pages(ctx, doc);
  }
  fz_catch(ctx) {
    return caught(ctx);
  }
  return count;
}

std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                               const std::filesystem::path& path,
                                               const std::string& shown_as) {
  pdf_write_options options = pdf_default_write_options;
  options.do_compress = 1;
  const std::string name = platform::c_path(path);
  auto saved = write_file(ctx, doc, name.c_str(), options);
  if (saved) return saved;
  std::string message = std::move(saved.error());
  if (const std::size_t at = message.find(name); at != std::string::npos)
    message.replace(at, name.size(), shown_as);
  return std::unexpected(std::move(message));
}

}  // namespace orvane::mupdf
