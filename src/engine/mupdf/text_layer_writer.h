// The searchable PDF's text layers added to an open document, and the document written as the
// input's bytes and an update.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

#include "engine/mupdf/context.h"
#include "engine/ocr/recognizer.h"

namespace orvane::mupdf {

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
  [[nodiscard]] std::expected<void, std::string> add(int index, const ocr::PageWords& page,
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

}  // namespace orvane::mupdf
