#include "engine/mupdf/page_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::mupdf {
namespace {

// ---- MuPDF calls: C style, nothing with a destructor inside a guarded body -------------------

struct LookDevice {
  fz_device super;
  int glyphs;       // characters drawn that are not white space
  float best_area;  // of the largest image, in square points
  float best_dpi;
};

LookDevice* as_look(fz_device* dev) {
  return reinterpret_cast<LookDevice*>(dev);
}

void count_glyphs(fz_device* dev, const fz_text* text) {
  LookDevice* look = as_look(dev);
  for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
    for (int i = 0; i < span->len; ++i) {
      const int ucs = span->items[i].ucs;
      if (ucs > 32 && ucs != 0xa0 && ucs != 0xfeff) ++look->glyphs;
    }
  }
}

void look_fill_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix, fz_colorspace*,
                    const float*, float, fz_color_params) {
  count_glyphs(dev, text);
}
void look_stroke_text(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                      fz_matrix, fz_colorspace*, const float*, float, fz_color_params) {
  count_glyphs(dev, text);
}
void look_clip_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix, fz_rect) {
  count_glyphs(dev, text);
}
void look_clip_stroke_text(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                           fz_matrix, fz_rect) {
  count_glyphs(dev, text);
}
void look_ignore_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix) {
  count_glyphs(dev, text);
}

// The image is drawn into the unit square through `ctm`: its sides on the page are the lengths
// of the matrix's two columns.
void note_image(fz_device* dev, const fz_image* image, fz_matrix ctm) {
  LookDevice* look = as_look(dev);
  const float across = std::hypot(ctm.a, ctm.b);
  const float down = std::hypot(ctm.c, ctm.d);
  const float area = across * down;
  if (area <= look->best_area || across <= 0 || down <= 0) return;
  look->best_area = area;
  look->best_dpi =
      std::max(static_cast<float>(image->w) / across, static_cast<float>(image->h) / down) * 72.0f;
}

void look_fill_image(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                     fz_color_params) {
  note_image(dev, image, ctm);
}
void look_fill_image_mask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm,
                          fz_colorspace*, const float*, float, fz_color_params) {
  note_image(dev, image, ctm);
}

void look_core(fz_context* ctx, pdf_document* doc, int index, fz_cookie* cookie, PageLook& look) {
  fz_page* page = nullptr;
  fz_device* dev = nullptr;
  fz_var(page);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    LookDevice* device = fz_new_derived_device(ctx, LookDevice);
    dev = &device->super;
    dev->fill_text = look_fill_text;
    dev->stroke_text = look_stroke_text;
    dev->clip_text = look_clip_text;
    dev->clip_stroke_text = look_clip_stroke_text;
    dev->ignore_text = look_ignore_text;
    dev->fill_image = look_fill_image;
    dev->fill_image_mask = look_fill_image_mask;
    fz_run_page(ctx, page, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
    look.width = bounds.x1 - bounds.x0;
    look.height = bounds.y1 - bounds.y0;
    look.has_text = device->glyphs > 0;
    const float page_area = look.width * look.height;
    look.scan_dpi = page_area > 0 && device->best_area >= page_area / 2 ? device->best_dpi : 0;
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

// The page on white in grey at `dpi`, turned by `degrees` (counter-clockwise as seen), and the
// maps from its pixels to page space, to the page unturned at `dpi` / 72 pixels a point, and to
// default user space.
void render_core(fz_context* ctx, pdf_document* doc, int index, double dpi, double degrees,
                 fz_cookie* cookie, fz_pixmap*& pixmap, PageMaps& maps) {
  pdf_page* page = nullptr;
  fz_device* device = nullptr;
  fz_var(page);
  fz_var(device);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    const float scale = static_cast<float>(dpi / 72.0);
    // Page space is y downwards: a turn of the view counter-clockwise is a negative angle there.
    const fz_matrix ctm = fz_pre_rotate(fz_scale(scale, scale), static_cast<float>(-degrees));
    // As fz_new_pixmap_from_page draws it, with the cookie.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, &page->super), ctm));
    pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
    device = fz_new_draw_device(ctx, ctm, pixmap);
    fz_run_page(ctx, &page->super, device, fz_identity, cookie);
    fz_close_device(ctx, device);
    fz_matrix user_to_page;
    pdf_page_transform(ctx, page, nullptr, &user_to_page);
    const fz_matrix origin =
        fz_translate(static_cast<float>(pixmap->x), static_cast<float>(pixmap->y));
    // pixel -> device (the pixmap's origin) -> page space -> user space
    maps.to_page = fz_concat(origin, fz_invert_matrix(ctm));
    maps.to_view = fz_concat(origin, fz_scale(1 / scale, 1 / scale));
    maps.to_user = fz_concat(maps.to_page, fz_invert_matrix(user_to_page));
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    pixmap = nullptr;
    fz_rethrow(ctx);
  }
}

}  // namespace

std::expected<PageLook, std::string> look_at_page(fz_context* ctx, pdf_document* doc, int index,
                                                  fz_cookie* cookie) {
  PageLook look;
  if (auto done = guarded(ctx, [&] { look_core(ctx, doc, index, cookie, look); }); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return look;
}

double render_dpi(const PageLook& look) {
  const double wanted = look.scan_dpi > 0 ? look.scan_dpi : k_default_dpi;
  double dpi = std::clamp(std::round(wanted), k_min_dpi, k_max_dpi);
  const double square_inches =
      (static_cast<double>(look.width) / 72.0) * (static_cast<double>(look.height) / 72.0);
  if (square_inches > 0 && dpi * dpi * square_inches > static_cast<double>(k_max_pixels)) {
    dpi = std::floor(std::sqrt(static_cast<double>(k_max_pixels) / square_inches));
  }
  return dpi >= k_min_dpi ? dpi : 0;
}

PageImage::PageImage(PageImage&& other) noexcept
    : ctx_(other.ctx_), pixmap_(std::exchange(other.pixmap_, nullptr)), maps_(other.maps_) {}

PageImage& PageImage::operator=(PageImage&& other) noexcept {
  std::swap(ctx_, other.ctx_);
  std::swap(pixmap_, other.pixmap_);
  std::swap(maps_, other.maps_);
  return *this;
}

PageImage::~PageImage() {
  if (pixmap_ != nullptr) fz_drop_pixmap(ctx_, pixmap_);
}

const unsigned char* PageImage::samples() const {
  return pixmap_->samples;
}
unsigned char* PageImage::samples() {
  return pixmap_->samples;
}
int PageImage::width() const {
  return pixmap_->w;
}
int PageImage::height() const {
  return pixmap_->h;
}
int PageImage::stride() const {
  return static_cast<int>(pixmap_->stride);
}

std::expected<PageImage, std::string> render_page(fz_context* ctx, pdf_document* doc, int index,
                                                  double dpi, double degrees, fz_cookie* cookie) {
  fz_pixmap* pixmap = nullptr;
  PageMaps maps;
  if (auto done =
          guarded(ctx, [&] { render_core(ctx, doc, index, dpi, degrees, cookie, pixmap, maps); });
      !done) {
    fz_drop_pixmap(ctx, pixmap);
    return std::unexpected(std::move(done.error()));
  }
  return PageImage(ctx, pixmap, maps);
}

}  // namespace orvane::mupdf
