// OCR words as the table finder sees a page: each word's characters spread evenly over its box,
// in page space, so that a scanned statement's columns line up as a printed one's do.
#pragma once

#include "engine/mupdf/context.h"
#include "engine/ocr/recognizer.h"
#include "engine/tables/page_marks.h"

namespace orvane::ocr {

// `page`'s words, with `to_page` mapping the image's pixels to page space. No rules: a scan's
// drawn lines are pixels.
[[nodiscard]] tables::PageMarks page_marks(const PageWords& page, fz_matrix to_page);

}  // namespace orvane::ocr
