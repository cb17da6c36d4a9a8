#include "engine/mupdf/repair.h"

#include <algorithm>
#include <cstdint>

#include "engine/mupdf/document.h"
#include "engine/mupdf/xref_screen.h"

namespace orvane::mupdf {
namespace {

// Opens `bytes` and writes the document into a new buffer, which the caller drops.
std::expected<fz_buffer*, std::string> save_to_buffer(fz_context* ctx, std::string_view bytes) {
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  fz_buffer* buffer = nullptr;
  fz_output* out = nullptr;
  pdf_write_options options = pdf_default_write_options;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const auto saved = guarded(ctx, [&] {
    fz_try(ctx) {
      // The stream reads `bytes` in place, so they must stay alive until the document is dropped.
      stream = fz_open_memory(ctx, data, size);
      doc = pdf_open_document_with_stream(ctx, stream);
      buffer = fz_new_buffer(ctx, size + 1024);
      out = fz_new_output_with_buffer(ctx, buffer);
      pdf_write_document(ctx, doc, out, &options);
      fz_close_output(ctx, out);
    }
    fz_always(ctx) {
      // Runs on success and failure alike; pointers not yet set are null, which the drops ignore.
      // `buffer` is left out because success returns it.
      fz_drop_output(ctx, out);
      pdf_drop_document(ctx, doc);
      fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
      fz_rethrow(ctx);
    }
  });
  if (!saved) {
    fz_drop_buffer(ctx, buffer);
    return std::unexpected(saved.error());
  }
  return buffer;
}

}  // namespace

std::expected<std::string, std::string> repaired_copy(std::string_view bytes) {
  auto ctx = new_context();
  if (!ctx) return std::unexpected(ctx.error());
  // Absurd cross-reference streams are not read, as when a file is opened.
  std::string masked;
  const auto read = [bytes](std::int64_t offset, std::size_t count) {
    return std::string(
        bytes.substr(std::min(static_cast<std::size_t>(offset), bytes.size()), count));
  };
  if (const auto absurd = absurd_xref_start(read, static_cast<std::int64_t>(bytes.size()))) {
    masked.assign(bytes);
    masked.replace(static_cast<std::size_t>(absurd->at), absurd->length, absurd->length, '0');
    bytes = masked;
  }
  const auto buffer = save_to_buffer(ctx->get(), bytes);
  if (!buffer) return std::unexpected(buffer.error());
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(ctx->get(), *buffer, &data);
  std::string copy(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(ctx->get(), *buffer);
  return copy;
}

}  // namespace orvane::mupdf
