// One page of a document drawn into pixels by MuPDF's renderer and written as PNG or JPEG, as
// render and the thumbnails need it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/error.h"
#include "engine/mupdf/context.h"

namespace orvane::mupdf {

struct DrawSpec {
  float scale = 1.0f;            // pixels per point; ignored when fit_pixels is not 0
  std::uint32_t fit_pixels = 0;  // the longer side of the page in pixels
  bool gray = false;
  bool jpeg = false;
  int jpeg_quality = 85;
  std::uint64_t max_pixels = 0;  // a larger page is not drawn...
  bool shrink = false;           // ...but drawn smaller, within the limit
};

struct DrawnPage {
  float width_points = 0;  // the page as shown, its rotation applied
  float height_points = 0;
  std::uint32_t width_pixels = 0;
  std::uint32_t height_pixels = 0;
  float scale = 0;    // pixels per point
  std::string bytes;  // the image file
};

// Page `index` (from 0) of `doc` drawn on white as `wanted` says. The error is MuPDF's message
// (damaged, or internal for memory), or names the page's pixels and the limit (limit) when it has
// more than wanted.max_pixels: nothing is then allocated for it. `cookie` (may be null) can abort
// the drawing, which then ends early. `ctx` and `doc` belong to the calling thread.
[[nodiscard]] std::expected<DrawnPage, Error> draw_page(fz_context* ctx, pdf_document* doc,
                                                        int index, const DrawSpec& wanted,
                                                        fz_cookie* cookie = nullptr);

}  // namespace orvane::mupdf
