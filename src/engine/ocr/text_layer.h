// The invisible text layer of a searchable PDF: every word OCR read, drawn in text render mode 3
// (neither filled nor stroked) in a font without glyphs, each word placed on its base line and
// stretched over its image, so that viewers select, copy and find the words where the scan shows
// them, while the page looks exactly as before.
#pragma once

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

// Each character of the text layer advances half an em: a word's horizontal scale stretches it
// from there to the width of its image.
inline constexpr double k_advance = 0.5;

}  // namespace orvane::ocr
