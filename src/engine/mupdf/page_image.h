// A page as OCR sees it: whether it already has text, the resolution of the scan it shows, and its
// rendering as a grey image with the map from the image's pixels to the page's own coordinates.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/mupdf/context.h"

namespace orvane::mupdf {

// The largest image OCR renders (a 600 dpi A3 page is 70 million pixels); a page that needs more
// at the lowest resolution allowed is skipped.
inline constexpr std::int64_t k_max_pixels = std::int64_t{100} << 20;
inline constexpr double k_min_dpi = 100;
inline constexpr double k_max_dpi = 600;
inline constexpr double k_default_dpi = 300;

struct PageLook {
  bool has_text = false;  // characters other than white space are drawn, visibly or not
  double scan_dpi = 0;    // of the image that covers most of the page; 0 when none covers half
  float width = 0;        // of the page as shown, in points
  float height = 0;
};

// What page `index` (from 0) of `doc` draws; `cookie` (may be null) can abort the look, which
// then ends early. The error is MuPDF's message.
[[nodiscard]] std::expected<PageLook, std::string> look_at_page(fz_context* ctx, pdf_document* doc,
                                                                int index,
                                                                fz_cookie* cookie = nullptr);

// The resolution to render a page at: the scan's own (300 dpi when unknown) within
// [k_min_dpi, k_max_dpi], lowered to keep within k_max_pixels; 0 when even k_min_dpi would not.
[[nodiscard]] double render_dpi(const PageLook& look);

// Where a rendered page's pixels are: in page space (as MuPDF shows the page: points, y
// downwards, the page's rotation applied), in the view of the page as rendered but not turned
// (page space at the rendering's scale, for finding a layout in the turned image), and in the
// page's default user space (PDF units, y upwards: what a content stream appended to the page
// draws in).
struct PageMaps {
  fz_matrix to_page = fz_identity;
  fz_matrix to_view = fz_identity;
  fz_matrix to_user = fz_identity;
};

// A page rendered in grey, and where its pixels are.
class PageImage {
 public:
  PageImage() = default;
  PageImage(fz_context* ctx, fz_pixmap* pixmap, PageMaps maps)
      : ctx_(ctx), pixmap_(pixmap), maps_(maps) {}
  PageImage(PageImage&& other) noexcept;
  PageImage& operator=(PageImage&& other) noexcept;
  PageImage(const PageImage&) = delete;
  PageImage& operator=(const PageImage&) = delete;
  ~PageImage();

  [[nodiscard]] const unsigned char* samples() const;
  [[nodiscard]] unsigned char* samples();
  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;
  [[nodiscard]] int stride() const;
  [[nodiscard]] const PageMaps& maps() const { return maps_; }

 private:
  fz_context* ctx_ = nullptr;
  fz_pixmap* pixmap_ = nullptr;
  PageMaps maps_;
};

// Page `index` of `doc` rendered at `dpi`, content and annotations, on white, turned by `degrees`
// counter-clockwise (to straighten a scan that is turned as much clockwise); `cookie` (may be
// null) can abort the drawing, which then ends early. The error is MuPDF's message.
[[nodiscard]] std::expected<PageImage, std::string> render_page(fz_context* ctx, pdf_document* doc,
                                                                int index, double dpi,
                                                                double degrees = 0,
                                                                fz_cookie* cookie = nullptr);

}  // namespace orvane::mupdf
