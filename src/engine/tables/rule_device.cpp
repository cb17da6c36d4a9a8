/*
 * Acts as the outer device of a page run: text calls go straight to the inner device, while filled
 * and stroked paths are walked for straight marks. Each path gets a fresh Walk, whose callbacks
 * map points into page space and hand segments or thin rectangles to add_rule. Strokes are
 * recorded edge by edge as they come. A fill has to wait until its subpath ends, since only then
 * is it known to be a rectangle. The recorded array belongs to the device and goes with it.
 */
#include "engine/tables/rule_device.h"

#include <cmath>

namespace orvane::tables {
namespace {

// Thicker than this, a filled rectangle is a shape (a cell's shading, a bar), not a rule.
constexpr float k_max_rule_thickness = 3.0f;
// Shorter than this, a segment is a tick or a dot.
constexpr float k_min_rule_length = 2.0f;
// How far from axis-parallel a segment may be (page units).
constexpr float k_axis_slack = 0.5f;

// super has to stay the first member: the casts between fz_device and RuleDevice rely on both
// having the same address. text is borrowed, rules is owned.
struct RuleDevice {
  fz_device super;
  fz_device* text;
  RawRule* rules;
  int len;
  int cap;
};

RuleDevice* as_rule_device(fz_device* dev) {
  return reinterpret_cast<RuleDevice*>(dev);
}

// The array doubles when full: 64, 128, 256 and so on. cap changes only after the reallocation has
// succeeded, because fz_realloc_array throws on failure and leaves the old array for the device to
// free.
void add_rule(fz_context* ctx, RuleDevice* dev, float x0, float y0, float x1, float y1) {
  if (dev->len == dev->cap) {
    const int cap = dev->cap == 0 ? 64 : dev->cap * 2;
    dev->rules = fz_realloc_array(ctx, dev->rules, cap, RawRule);
    dev->cap = cap;
  }
  dev->rules[dev->len++] = RawRule{x0, y0, x1, y1};
}

// Records the segment p-q when it is horizontal or vertical and long enough.
void add_segment(fz_context* ctx, RuleDevice* dev, fz_point p, fz_point q) {
  const float dx = std::fabs(q.x - p.x);
  const float dy = std::fabs(q.y - p.y);
  // A line from (10, 100) to (200, 100.4) drifts by 0.4 and becomes a rule at y 100.2 from x 10 to
  // 200. Both ends get the same averaged y, which is what later marks the rule as horizontal.
  if (dy <= k_axis_slack && dx >= k_min_rule_length) {
    const float y = (p.y + q.y) / 2;
    add_rule(ctx, dev, std::fmin(p.x, q.x), y, std::fmax(p.x, q.x), y);
  } else if (dx <= k_axis_slack && dy >= k_min_rule_length) {
    const float x = (p.x + q.x) / 2;
    add_rule(ctx, dev, x, std::fmin(p.y, q.y), x, std::fmax(p.y, q.y));
  }
}

// Records a filled axis-parallel rectangle (in page space) as the rule along its middle when
// it is thin.
void add_filled_rect(fz_context* ctx, RuleDevice* dev, fz_rect r) {
  const float w = r.x1 - r.x0;
  const float h = r.y1 - r.y0;
  // A bar 200 wide from y 50 to 51 becomes a rule at y 50.5. The test w > h keeps small squares
  // out: a 3 by 3 dot passes both size limits but neither branch.
  if (h <= k_max_rule_thickness && w >= k_min_rule_length && w > h) {
    const float y = (r.y0 + r.y1) / 2;
    add_rule(ctx, dev, r.x0, y, r.x1, y);
  } else if (w <= k_max_rule_thickness && h >= k_min_rule_length && h > w) {
    const float x = (r.x0 + r.x1) / 2;
    add_rule(ctx, dev, x, r.y0, x, r.y1);
  }
}

// Path walking state: stroked paths give their straight segments; filled paths give the
// subpaths that are axis-parallel rectangles (drawn with "re" or as four lines).
struct Walk {
  // State of one path walk. start is where a close returns to, current where the next segment
  // begins, both already in page space. corners serves the fill test only.
  fz_context* ctx;
  RuleDevice* dev;
  fz_matrix ctm;
  bool stroke;
  fz_point start, current;
  fz_point corners[6];
  int corner_count;
  bool straight;  // the current subpath has only straight segments so far
};

// Judges a filled subpath once it has ended, be it by a move, a close, a rectangle or the end of
// the path. Callers reset corner_count or start a new subpath afterwards, so nothing is recorded
// twice.
void finish_fill_subpath(Walk* w) {
  if (w->stroke || !w->straight) return;
  int n = w->corner_count;
  // A path drawn as four lines back to its start has five corners, the last on top of the first,
  // and counts as four.
  if (n == 5 && std::fabs(w->corners[4].x - w->corners[0].x) <= k_axis_slack &&
      std::fabs(w->corners[4].y - w->corners[0].y) <= k_axis_slack) {
    n = 4;
  }
  if (n != 4) return;
  fz_rect r = fz_empty_rect;
  for (int i = 0; i < 4; ++i) r = fz_include_point_in_rect(r, w->corners[i]);
  // Four corners make an axis-parallel rectangle when each edge is horizontal or vertical.
  for (int i = 0; i < 4; ++i) {
    const fz_point a = w->corners[i];
    const fz_point b = w->corners[(i + 1) % 4];
    if (std::fabs(a.x - b.x) > k_axis_slack && std::fabs(a.y - b.y) > k_axis_slack) return;
  }
  add_filled_rect(w->ctx, w->dev, r);
}

void walk_moveto(fz_context* /*ctx*/, void* arg, float x, float y) {
  auto* w = static_cast<Walk*>(arg);
  // A fill needs no explicit close, so a new move may be what ends the earlier subpath. It is
  // judged before its corners are overwritten.
  finish_fill_subpath(w);
  w->start = w->current = fz_transform_point_xy(x, y, w->ctm);
  w->corners[0] = w->start;
  w->corner_count = 1;
  w->straight = true;
}

void walk_lineto(fz_context* ctx, void* arg, float x, float y) {
  auto* w = static_cast<Walk*>(arg);
  const fz_point p = fz_transform_point_xy(x, y, w->ctm);
  if (w->stroke) add_segment(ctx, w->dev, w->current, p);
  // The count goes on past the six stored corners, so a shape with many sides can't pass for a
  // rectangle.
  if (w->corner_count < 6) w->corners[w->corner_count] = p;
  ++w->corner_count;
  w->current = p;
}

void walk_curveto(fz_context* /*ctx*/, void* arg, float /*x1*/, float /*y1*/, float /*x2*/,
                  float /*y2*/, float x3, float y3) {
  auto* w = static_cast<Walk*>(arg);
  // A curve gives no rule and rules out the rectangle test for this subpath, but current still
  // moves so that a following line starts at the right point.
  w->straight = false;
  w->current = fz_transform_point_xy(x3, y3, w->ctm);
}

void walk_closepath(fz_context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  // Closing a stroke draws the edge back to the start, which no lineto has reported.
  if (w->stroke) add_segment(ctx, w->dev, w->current, w->start);
  finish_fill_subpath(w);
  w->corner_count = 0;
  w->current = w->start;
}

void walk_rectto(fz_context* ctx, void* arg, float x0, float y0, float x1, float y1) {
  auto* w = static_cast<Walk*>(arg);
  finish_fill_subpath(w);
  w->corner_count = 0;
  // All four corners are transformed, since the matrix may turn the page: after a quarter turn the
  // edge a-b is vertical, and the axis test below accepts that too.
  const fz_point a = fz_transform_point_xy(x0, y0, w->ctm);
  const fz_point b = fz_transform_point_xy(x1, y0, w->ctm);
  const fz_point c = fz_transform_point_xy(x1, y1, w->ctm);
  const fz_point d = fz_transform_point_xy(x0, y1, w->ctm);
  if (w->stroke) {
    add_segment(ctx, w->dev, a, b);
    add_segment(ctx, w->dev, b, c);
    add_segment(ctx, w->dev, c, d);
    add_segment(ctx, w->dev, d, a);
  } else {
    const bool axis_parallel =
        std::fabs(a.y - b.y) <= k_axis_slack || std::fabs(a.x - b.x) <= k_axis_slack;
    if (axis_parallel) {
      fz_rect r = fz_empty_rect;
      r = fz_include_point_in_rect(r, a);
      r = fz_include_point_in_rect(r, c);
      add_filled_rect(ctx, w->dev, r);
    }
  }
  w->start = w->current = a;
}

// Invisible marks (white on the page's white, fully transparent) are not rules.
bool visible(fz_context* ctx, fz_colorspace* cs, const float* color, float alpha,
             fz_color_params params) {
  if (cs == nullptr || alpha <= 0.05f) return false;
  float rgb[3] = {0, 0, 0};
  // Converting to RGB lets one threshold serve grey, CMYK and other colour spaces. A single
  // channel below 0.94 is enough, so pale yellow (1, 1, 0.8) is visible while grey 0.95 is not.
  fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, params);
  return rgb[0] < 0.94f || rgb[1] < 0.94f || rgb[2] < 0.94f;
}

void walk(fz_context* ctx, RuleDevice* dev, const fz_path* path, fz_matrix ctm, bool stroke) {
  // The three null entries are optional callbacks for special curve forms; MuPDF calls
  // walk_curveto in their place.
  const fz_path_walker walker = {walk_moveto, walk_lineto, walk_curveto, walk_closepath,
                                 nullptr,     nullptr,     nullptr,      walk_rectto};
  Walk w{};
  w.ctx = ctx;
  w.dev = dev;
  w.ctm = ctm;
  w.stroke = stroke;
  fz_walk_path(ctx, path, &walker, &w);
  // The last subpath may end without a close or a further move. After a close the corner count is
  // 0 and this does nothing.
  finish_fill_subpath(&w);
}

void rule_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int /*even_odd*/,
                    fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                    fz_color_params params) {
  if (visible(ctx, cs, color, alpha, params)) walk(ctx, as_rule_device(dev), path, ctm, false);
}

void rule_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                      const fz_stroke_state* /*stroke*/, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  if (visible(ctx, cs, color, alpha, params)) walk(ctx, as_rule_device(dev), path, ctm, true);
}

void rule_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                    fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  fz_fill_text(ctx, as_rule_device(dev)->text, text, ctm, cs, color, alpha, params);
}

void rule_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  fz_stroke_text(ctx, as_rule_device(dev)->text, text, stroke, ctm, cs, color, alpha, params);
}

void rule_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                    fz_rect scissor) {
  fz_clip_text(ctx, as_rule_device(dev)->text, text, ctm, scissor);
}

void rule_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                           const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_text(ctx, as_rule_device(dev)->text, text, stroke, ctm, scissor);
}

// Text in the invisible rendering mode, such as the recognised text laid over a scan, arrives
// here, so it can be found in tables too.
void rule_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, as_rule_device(dev)->text, text, ctm);
}

// Frees only the array; MuPDF frees the device itself, and the text device stays with the caller.
void rule_drop_device(fz_context* ctx, fz_device* dev) {
  RuleDevice* rd = as_rule_device(dev);
  fz_free(ctx, rd->rules);
  rd->rules = nullptr;
}

}  // namespace

// fz_new_derived_device returns zeroed memory, so the array starts out null with len and cap 0, as
// add_rule expects. MuPDF skips callbacks left null, so images and shadings are ignored.
fz_device* new_rule_device(fz_context* ctx, fz_device* text) {
  RuleDevice* dev = fz_new_derived_device(ctx, RuleDevice);
  dev->super.drop_device = rule_drop_device;
  dev->super.fill_path = rule_fill_path;
  dev->super.stroke_path = rule_stroke_path;
  dev->super.fill_text = rule_fill_text;
  dev->super.stroke_text = rule_stroke_text;
  dev->super.clip_text = rule_clip_text;
  dev->super.clip_stroke_text = rule_clip_stroke_text;
  dev->super.ignore_text = rule_ignore_text;
  dev->text = text;
  return &dev->super;
}

// The cast is unchecked: device must come from new_rule_device. With no rules recorded the result
// is null and the count 0. Recording more rules may move the array.
const RawRule* recorded_rules(fz_device* device, int* count) {
  RuleDevice* dev = as_rule_device(device);
  *count = dev->len;
  return dev->rules;
}

}  // namespace orvane::tables
