// OCR words as the table finder sees a page: each word's characters spread evenly over its box,
// in page space, so that a scanned statement's columns line up as a printed one's do.
#pragma once

#include <vector>

#include "engine/mupdf/context.h"
#include "engine/ocr/recognizer.h"
#include "engine/ocr/scan_layout.h"
#include "engine/tables/page_marks.h"

namespace orvane::ocr {

// `page`'s words and the rules found in its image, with `to_view` mapping the image's pixels to
// points (an axis-parallel map, so that level rules stay level).
[[nodiscard]] tables::PageMarks page_marks(const PageWords& page,
                                           const std::vector<PixelRule>& rules, fz_matrix to_view);

}  // namespace orvane::ocr
