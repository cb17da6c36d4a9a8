#include "engine/mupdf/page_drawing.h"

#include <algorithm>
#include <cmath>

#include "engine/jpeg_file.h"

namespace orvane::mupdf {
namespace {

// What draw_core hands back: the pixmap (to be dropped by the caller) and, for PNG, its file.
struct Drawn {
  fz_pixmap* pixmap = nullptr;
  fz_buffer* png = nullptr;
  fz_rect bounds{};
  fz_irect box{};
  float scale = 0;
  bool too_large = false;
};

// Sets out.box to the page's pixels at `scale` (at least one) and returns their number.
std::uint64_t box_at(Drawn& out, float scale) {
  out.box = fz_round_rect(fz_transform_rect(out.bounds, fz_scale(scale, scale)));
  if (out.box.x1 <= out.box.x0) out.box.x1 = out.box.x0 + 1;
  if (out.box.y1 <= out.box.y0) out.box.y1 = out.box.y0 + 1;
  return static_cast<std::uint64_t>(out.box.x1 - out.box.x0) *
         static_cast<std::uint64_t>(out.box.y1 - out.box.y0);
}

// Page bounds, the pixel box at the scale asked for, then the drawing; may throw MuPDF errors, and
// every object it makes is in `out` or dropped before it returns or throws.
void draw_core(fz_context* ctx, pdf_document* doc, int index, const DrawSpec& wanted,
               fz_cookie* cookie, Drawn& out) {
  fz_page* volatile page = nullptr;
  fz_device* volatile device = nullptr;
  fz_output* volatile output = nullptr;
  fz_var(page);
  fz_var(device);
  fz_var(output);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    out.bounds = fz_bound_page(ctx, page);
    const float width = out.bounds.x1 - out.bounds.x0;
    const float height = out.bounds.y1 - out.bounds.y0;
    float scale = wanted.scale;
    if (wanted.fit_pixels != 0) {
      const float longer = std::max(width, height);
      scale = longer > 0 ? static_cast<float>(wanted.fit_pixels) / longer : 1.0f;
    }
    std::uint64_t pixels = box_at(out, scale);
    // Pixel edges are rounded outwards: a few steps more may be needed to come within the limit.
    for (int step = 0; step < 32 && pixels > wanted.max_pixels && wanted.shrink; ++step) {
      scale *=
          0.995f * std::sqrt(static_cast<float>(wanted.max_pixels) / static_cast<float>(pixels));
      pixels = box_at(out, scale);
    }
    out.scale = scale;
    const fz_matrix ctm = fz_scale(scale, scale);
    if (pixels > wanted.max_pixels) {
      out.too_large = true;
    } else {
      out.pixmap = fz_new_pixmap_with_bbox(
          ctx, wanted.gray ? fz_device_gray(ctx) : fz_device_rgb(ctx), out.box, nullptr, 0);
      fz_clear_pixmap_with_value(ctx, out.pixmap, 255);
      device = fz_new_draw_device(ctx, fz_identity, out.pixmap);
      fz_run_page(ctx, page, device, ctm, cookie);
      fz_close_device(ctx, device);
      if (!wanted.jpeg) {
        out.png = fz_new_buffer(ctx, std::size_t{1} << 16);
        output = fz_new_output_with_buffer(ctx, out.png);
        fz_write_pixmap_as_png(ctx, output, out.pixmap);
        fz_close_output(ctx, output);
      }
    }
  }
  fz_always(ctx) {
    fz_drop_output(ctx, output);
    fz_drop_device(ctx, device);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, out.png);
    fz_drop_pixmap(ctx, out.pixmap);
    out.png = nullptr;
    out.pixmap = nullptr;
    fz_rethrow(ctx);
  }
}

}  // namespace

std::expected<DrawnPage, Error> draw_page(fz_context* ctx, pdf_document* doc, int index,
                                          const DrawSpec& wanted, fz_cookie* cookie) {
  Drawn drawn;
  if (auto done = guarded(ctx, [&] { draw_core(ctx, doc, index, wanted, cookie, drawn); }); !done) {
    const ErrorKind kind =
        done.error().code == FZ_ERROR_MEMORY ? ErrorKind::internal : ErrorKind::damaged;
    return std::unexpected(Error{kind, std::move(done.error().message)});
  }
  DrawnPage page;
  page.width_points = drawn.bounds.x1 - drawn.bounds.x0;
  page.height_points = drawn.bounds.y1 - drawn.bounds.y0;
  page.width_pixels = static_cast<std::uint32_t>(drawn.box.x1 - drawn.box.x0);
  page.height_pixels = static_cast<std::uint32_t>(drawn.box.y1 - drawn.box.y0);
  page.scale = drawn.scale;
  if (drawn.too_large) {
    return std::unexpected(
        Error{ErrorKind::limit, "the page is " + std::to_string(page.width_pixels) + " x " +
                                    std::to_string(page.height_pixels) +
                                    " pixels at this resolution, beyond the limit of " +
                                    std::to_string(wanted.max_pixels) + " pixels per page"});
  }
  // Neither MuPDF call below throws; the pixmap and the buffer are dropped on every path.
  struct Dropped {
    fz_context* ctx;
    Drawn& drawn;
    ~Dropped() {
      fz_drop_buffer(ctx, drawn.png);
      fz_drop_pixmap(ctx, drawn.pixmap);
    }
  } dropped{ctx, drawn};
  if (drawn.png != nullptr) {
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, drawn.png, &data);
    page.bytes.assign(reinterpret_cast<const char*>(data), size);
    return page;
  }
  auto jpeg = encode_jpeg(fz_pixmap_samples(ctx, drawn.pixmap), static_cast<int>(page.width_pixels),
                          static_cast<int>(page.height_pixels),
                          static_cast<std::size_t>(fz_pixmap_stride(ctx, drawn.pixmap)),
                          fz_pixmap_components(ctx, drawn.pixmap), wanted.jpeg_quality);
  if (!jpeg) return std::unexpected(Error{ErrorKind::internal, jpeg.error()});
  page.bytes = std::move(*jpeg);
  return page;
}

}  // namespace orvane::mupdf
