#include "engine/mupdf/work_gate.h"

namespace orvane::mupdf {
namespace {

// Glyphs passed on at a time when a text is long: the bounds and the abort flag are looked at
// between two pieces. Real text objects are smaller, and go on whole.
constexpr int k_piece_glyphs = 16384;

struct Gate {
  fz_device super;
  fz_device* target;
  PageWork* work;
  // The last text passed on, kept so that its address is not reused. The same text again (filled,
  // then stroked) shows no new characters: a text device reads it once, and its pieces are not
  // passed on twice.
  const fz_text* last;
  bool last_pieced;
};

Gate* gate_of(fz_device* dev) {
  return reinterpret_cast<Gate*>(dev);
}

// Whether another thread set the cookie's abort flag.
bool aborted(const PageWork* work) {
  return work->cookie != nullptr && __atomic_load_n(&work->cookie->abort, __ATOMIC_RELAXED) != 0;
}

[[noreturn]] void stop(fz_context* ctx, PageWork* work, PageWork::Broken why) {
  work->broken = why;
  fz_throw(ctx, FZ_ERROR_ABORT, "the page breaks a bound on its work");
}

void take_operation(fz_context* ctx, PageWork* work) {
  if (aborted(work)) stop(ctx, work, PageWork::Broken::aborted);
  if (work->operations_left == 0) stop(ctx, work, PageWork::Broken::operations);
  --work->operations_left;
}

void take_characters(fz_context* ctx, PageWork* work, std::uint64_t count) {
  if (aborted(work)) stop(ctx, work, PageWork::Broken::aborted);
  if (count > work->characters_left) stop(ctx, work, PageWork::Broken::page_characters);
  if (work->document_characters != nullptr && !take_shared(*work->document_characters, count)) {
    stop(ctx, work, PageWork::Broken::document_characters);
  }
  work->characters_left -= count;
  work->characters += count;
}

std::uint64_t glyphs_of(const fz_text* text) {
  std::uint64_t glyphs = 0;
  for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
    glyphs += static_cast<std::uint64_t>(span->len > 0 ? span->len : 0);
  }
  return glyphs;
}

// Glyphs `from` to `from` + `count` of `span`, added to `piece`.
void add_glyphs(fz_context* ctx, fz_text* piece, const fz_text_span* span, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const fz_text_item& item = span->items[i];
    fz_matrix trm = span->trm;
    trm.e = item.x;
    trm.f = item.y;
    fz_show_glyph(ctx, piece, span->font, trm, item.gid, item.ucs, span->wmode, span->bidi_level,
                  static_cast<fz_bidi_direction>(span->markup_dir),
                  static_cast<fz_text_language>(span->language));
  }
}

// Passes `text` on through `send`, whole when it is short, else in pieces of k_piece_glyphs.
template <typename Send>
void pass_text(fz_context* ctx, Gate* gate, const fz_text* text, Send send) {
  take_operation(ctx, gate->work);
  if (text == gate->last) {
    if (!gate->last_pieced) send(text);
    return;
  }
  fz_drop_text(ctx, gate->last);
  gate->last = fz_keep_text(ctx, text);
  const std::uint64_t glyphs = glyphs_of(text);
  gate->last_pieced = glyphs > static_cast<std::uint64_t>(k_piece_glyphs);
  if (!gate->last_pieced) {
    take_characters(ctx, gate->work, glyphs);
    send(text);
    return;
  }
  for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
    for (int from = 0; from < span->len; from += k_piece_glyphs) {
      const int count = span->len - from < k_piece_glyphs ? span->len - from : k_piece_glyphs;
      take_characters(ctx, gate->work, static_cast<std::uint64_t>(count));
      fz_text* piece = fz_new_text(ctx);
      fz_try(ctx) {
        add_glyphs(ctx, piece, span, from, count);
        send(piece);
      }
      fz_always(ctx) {
        fz_drop_text(ctx, piece);
      }
      fz_catch(ctx) {
        fz_rethrow(ctx);
      }
    }
  }
}

void gate_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd,
                    fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                    fz_color_params params) {
  take_operation(ctx, gate_of(dev)->work);
  fz_fill_path(ctx, gate_of(dev)->target, path, even_odd, ctm, cs, color, alpha, params);
}

void gate_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  take_operation(ctx, gate_of(dev)->work);
  fz_stroke_path(ctx, gate_of(dev)->target, path, stroke, ctm, cs, color, alpha, params);
}

void gate_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd,
                    fz_matrix ctm, fz_rect scissor) {
  take_operation(ctx, gate_of(dev)->work);
  fz_clip_path(ctx, gate_of(dev)->target, path, even_odd, ctm, scissor);
}

void gate_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                           const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  take_operation(ctx, gate_of(dev)->work);
  fz_clip_stroke_path(ctx, gate_of(dev)->target, path, stroke, ctm, scissor);
}

void gate_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                    fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  Gate* gate = gate_of(dev);
  pass_text(ctx, gate, text, [&](const fz_text* t) {
    fz_fill_text(ctx, gate->target, t, ctm, cs, color, alpha, params);
  });
}

void gate_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  Gate* gate = gate_of(dev);
  pass_text(ctx, gate, text, [&](const fz_text* t) {
    fz_stroke_text(ctx, gate->target, t, stroke, ctm, cs, color, alpha, params);
  });
}

// A clip is passed on whole: its pieces would be so many clips, and the text device reads a clip
// text as it reads any other.
void gate_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                    fz_rect scissor) {
  Gate* gate = gate_of(dev);
  take_operation(ctx, gate->work);
  take_characters(ctx, gate->work, glyphs_of(text));
  fz_clip_text(ctx, gate->target, text, ctm, scissor);
}

void gate_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                           const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  Gate* gate = gate_of(dev);
  take_operation(ctx, gate->work);
  take_characters(ctx, gate->work, glyphs_of(text));
  fz_clip_stroke_text(ctx, gate->target, text, stroke, ctm, scissor);
}

void gate_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  Gate* gate = gate_of(dev);
  pass_text(ctx, gate, text, [&](const fz_text* t) { fz_ignore_text(ctx, gate->target, t, ctm); });
}

void gate_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                     fz_color_params params) {
  take_operation(ctx, gate_of(dev)->work);
  fz_fill_shade(ctx, gate_of(dev)->target, shade, ctm, alpha, params);
}

void gate_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                     fz_color_params params) {
  take_operation(ctx, gate_of(dev)->work);
  fz_fill_image(ctx, gate_of(dev)->target, image, ctm, alpha, params);
}

void gate_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                          fz_colorspace* cs, const float* color, float alpha,
                          fz_color_params params) {
  take_operation(ctx, gate_of(dev)->work);
  fz_fill_image_mask(ctx, gate_of(dev)->target, image, ctm, cs, color, alpha, params);
}

void gate_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                          fz_rect scissor) {
  take_operation(ctx, gate_of(dev)->work);
  fz_clip_image_mask(ctx, gate_of(dev)->target, image, ctm, scissor);
}

void gate_pop_clip(fz_context* ctx, fz_device* dev) {
  fz_pop_clip(ctx, gate_of(dev)->target);
}

void gate_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity,
                     fz_colorspace* cs, const float* backdrop, fz_color_params params) {
  fz_begin_mask(ctx, gate_of(dev)->target, area, luminosity, cs, backdrop, params);
}

void gate_end_mask(fz_context* ctx, fz_device* dev) {
  fz_end_mask(ctx, gate_of(dev)->target);
}

void gate_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs,
                      int isolated, int knockout, int blendmode, float alpha) {
  fz_begin_group(ctx, gate_of(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}

void gate_end_group(fz_context* ctx, fz_device* dev) {
  fz_end_group(ctx, gate_of(dev)->target);
}

int gate_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep,
                    float ystep, fz_matrix ctm, int id) {
  return fz_begin_tile_id(ctx, gate_of(dev)->target, area, view, xstep, ystep, ctm, id);
}

void gate_end_tile(fz_context* ctx, fz_device* dev) {
  fz_end_tile(ctx, gate_of(dev)->target);
}

void gate_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, gate_of(dev)->target, set, clear);
}

void gate_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
  fz_set_default_colorspaces(ctx, gate_of(dev)->target, cs);
}

void gate_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, gate_of(dev)->target, name);
}

void gate_end_layer(fz_context* ctx, fz_device* dev) {
  fz_end_layer(ctx, gate_of(dev)->target);
}

void gate_drop_device(fz_context* ctx, fz_device* dev) {
  fz_drop_text(ctx, gate_of(dev)->last);
}

}  // namespace

bool take_shared(std::atomic<std::uint64_t>& left, std::uint64_t count) {
  std::uint64_t now = left.load();
  do {
    if (now < count) return false;
  } while (!left.compare_exchange_weak(now, now - count));
  return true;
}

fz_device* new_work_gate(fz_context* ctx, fz_device* target, PageWork* work) {
  Gate* gate = fz_new_derived_device(ctx, Gate);
  gate->target = target;
  gate->work = work;
  gate->last = nullptr;
  gate->last_pieced = false;
  gate->super.drop_device = gate_drop_device;
  gate->super.fill_path = gate_fill_path;
  gate->super.stroke_path = gate_stroke_path;
  gate->super.clip_path = gate_clip_path;
  gate->super.clip_stroke_path = gate_clip_stroke_path;
  gate->super.fill_text = gate_fill_text;
  gate->super.stroke_text = gate_stroke_text;
  gate->super.clip_text = gate_clip_text;
  gate->super.clip_stroke_text = gate_clip_stroke_text;
  gate->super.ignore_text = gate_ignore_text;
  gate->super.fill_shade = gate_fill_shade;
  gate->super.fill_image = gate_fill_image;
  gate->super.fill_image_mask = gate_fill_image_mask;
  gate->super.clip_image_mask = gate_clip_image_mask;
  gate->super.pop_clip = gate_pop_clip;
  gate->super.begin_mask = gate_begin_mask;
  gate->super.end_mask = gate_end_mask;
  gate->super.begin_group = gate_begin_group;
  gate->super.end_group = gate_end_group;
  gate->super.begin_tile = gate_begin_tile;
  gate->super.end_tile = gate_end_tile;
  gate->super.render_flags = gate_render_flags;
  gate->super.set_default_colorspaces = gate_set_default_colorspaces;
  gate->super.begin_layer = gate_begin_layer;
  gate->super.end_layer = gate_end_layer;
  return &gate->super;
}

}  // namespace orvane::mupdf
