#include "engine/extract/page_content.h"

namespace orvane::extraction {
namespace {

// Appends one decoded content stream to `into`, within the limits, and a space after it when `pad`
// (as MuPDF puts between the parts of an array of contents). Throws MuPDF errors.
Stop append_stream(fz_context* ctx, pdf_obj* stream, fz_buffer* into, ReadLimits& limits,
                   bool pad) {
  constexpr std::size_t k_chunk = 16384;
  fz_stream* stm = pdf_open_stream(ctx, stream);
  Stop stop = Stop::none;
  fz_try(ctx) {
    // Read straight into the buffer: a page's content is copied only once, by the decoder.
    for (;;) {
      while (into->cap - into->len < k_chunk) fz_grow_buffer(ctx, into);
      const std::size_t n = fz_read(ctx, stm, into->data + into->len, k_chunk);
      if (n == 0) break;
      if (n > limits.page_left) {
        stop = Stop::too_large;
        break;
      }
      if (!limits.document->take(n)) {
        stop = Stop::over_budget;
        break;
      }
      limits.page_left -= n;
      into->len += n;
    }
    if (stop == Stop::none && stm->error != 0) stop = Stop::damaged;
    if (pad) fz_append_byte(ctx, into, ' ');
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return stop;
}

}  // namespace

Stop read_page_content(fz_context* ctx, pdf_obj* page, fz_buffer* into, ReadLimits& limits) {
  Stop stop = Stop::none;
  const auto read = mupdf::guarded(ctx, [&] {
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
      const int count = pdf_array_len(ctx, contents);
      for (int i = 0; i < count && stop == Stop::none; ++i) {
        pdf_obj* part = pdf_array_get(ctx, contents, i);
        if (pdf_is_stream(ctx, part)) stop = append_stream(ctx, part, into, limits, true);
      }
    } else if (pdf_is_stream(ctx, contents)) {
      stop = append_stream(ctx, contents, into, limits, false);
    }
  });
  return read ? stop : Stop::damaged;
}

fz_buffer* new_buffer(fz_context* ctx) {
  fz_buffer* buffer = nullptr;
  if (!mupdf::guarded(ctx, [&] { buffer = fz_new_buffer(ctx, 16384); })) return nullptr;
  return buffer;
}

}  // namespace orvane::extraction
