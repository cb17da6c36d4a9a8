// The invisible text layer of a searchable PDF: every word OCR read, drawn in text render mode 3
// (neither filled nor stroked) in a font without glyphs, each word placed on its base line and
// stretched over its image, so that viewers select, copy and find the words where the scan shows
// them, while the page looks exactly as before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/mupdf/context.h"
#include "engine/ocr/recognizer.h"

namespace orvane::ocr {

// The content stream that draws `page`'s words, with `to_user` mapping the image's pixels to the
// page's default user space and `font` the resource name of the text layer's font. It starts with
// Q: the page's own content is wrapped in q ... Q before it, so that whatever that content leaves
// in the graphics state does not move the words. Empty when the page has no words.
[[nodiscard]] std::string text_layer_content(const PageWords& page, fz_matrix to_user,
                                             std::string_view font);

// Adds text layers to the pages of one open document. The font and the q stream are added with
// the first layer and shared by every page after it. Not thread-safe.
class TextLayerWriter {
 public:
  TextLayerWriter(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
  TextLayerWriter(const TextLayerWriter&) = delete;
  TextLayerWriter& operator=(const TextLayerWriter&) = delete;
  ~TextLayerWriter();

  // Draws `page`'s words over page `index` (from 0). Its content streams and resources keep
  // every byte; the page gets a copy of its resource dictionary with the font added (a
  // dictionary that other pages share is never changed). The error is MuPDF's message.
  [[nodiscard]] std::expected<void, std::string> add(int index, const PageWords& page,
                                                     fz_matrix to_user);

 private:
  fz_context* ctx_;
  pdf_document* doc_;
  pdf_obj* font_ = nullptr;  // the Type0 font, once made
  pdf_obj* q_stream_ = nullptr;
};

// Writes `doc`, opened from the file `original`, to `file` (open, at its start), which is the
// file at `file_path`: the original's bytes and then an incremental update holding only what
// changed, so that every object of the input keeps its bytes. A document that MuPDF had to
// repair cannot be updated that way; it is written whole, its streams still as they were stored.
// The error is MuPDF's message.
[[nodiscard]] std::expected<void, std::string> save_with_update(
    fz_context* ctx, pdf_document* doc, const std::filesystem::path& original, std::FILE* file,
    const std::filesystem::path& file_path);

}  // namespace orvane::ocr
