#include "engine/tables/page_marks.h"

#include <algorithm>
#include <cmath>

#include "engine/mupdf/text_page.h"
#include "engine/mupdf/work_gate.h"
#include "engine/tables/rule_device.h"

namespace orvane::tables {
namespace {

// ---- MuPDF calls: C style, nothing with a destructor inside an fz_try scope ---------------------

// Runs the page's content `contents` (not its annotations) through the structured-text device and
// the rule recorder at once, within the bounds of `work`. On success `*text` and `*rules` are set
// and owned by the caller; on failure they are null and the message is in `*error`.
bool run_page(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* contents,
              fz_cookie* cookie, mupdf::PageWork* work, fz_stext_page** text, fz_device** rules,
              const char** error) {
  fz_stext_page* page_text = nullptr;
  fz_device* text_device = nullptr;
  fz_device* rule_device = nullptr;
  fz_device* gate = nullptr;
  pdf_processor* processor = nullptr;
  bool ok = false;
  fz_var(page_text);
  fz_var(text_device);
  fz_var(rule_device);
  fz_var(gate);
  fz_var(processor);
  fz_var(ok);
  *error = nullptr;
  fz_try(ctx) {
    fz_matrix ctm;
    page_text = mupdf::new_text_page(ctx, page, &ctm);
    text_device = fz_new_stext_device(ctx, page_text, &mupdf::k_text_options);
    rule_device = new_rule_device(ctx, text_device);
    gate = mupdf::new_work_gate(ctx, rule_device, work);
    processor = pdf_new_run_processor(ctx, gate, ctm, "View", nullptr, nullptr, cookie);
    pdf_process_contents(ctx, processor, doc,
                         pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), contents,
                         cookie);
    pdf_close_processor(ctx, processor);
    fz_close_device(ctx, rule_device);
    fz_close_device(ctx, text_device);
    ok = true;
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, processor);
    fz_drop_device(ctx, gate);
    fz_drop_device(ctx, text_device);
  }
  fz_catch(ctx) {
    ok = false;
    *error = fz_caught_message(ctx);
  }
  if (!ok) {
    fz_drop_device(ctx, rule_device);
    fz_drop_stext_page(ctx, page_text);
    return false;
  }
  *text = page_text;
  *rules = rule_device;
  return true;
}

// ---- Plain data out of MuPDF's structures -------------------------------------------------------

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000 ||
         c == 0x202F || c == 0x205F || c < 0x20;
}

std::vector<Glyph> glyphs_of(const fz_stext_page& text) {
  std::vector<Glyph> glyphs;
  unsigned run = 0;
  for (const fz_stext_block* block = text.first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      // Only left-to-right horizontal lines: rotated and vertical text is not tabular here.
      if (line->wmode != 0 || line->dir.x < 0.99f) continue;
      ++run;
      const std::size_t run_start = glyphs.size();
      unsigned index = 0;
      for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        // Spaces leave no glyph and take no index, so a gap between words shows only in the
        // distance between boxes.
        if (is_space(ch->c)) continue;
        const fz_quad q = ch->quad;
        Glyph g;
        g.c = ch->c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(ch->c);
        // The corners of a slanted character's quad differ in x, so the outermost ones make the
        // box.
        g.x0 = std::min(q.ll.x, q.ul.x);
        g.x1 = std::max(q.lr.x, q.ur.x);
        g.top = std::min(q.ul.y, q.ur.y);
        g.bottom = std::max(q.ll.y, q.lr.y);
        g.baseline = ch->origin.y;
        g.size = ch->size > 0 ? ch->size : 1.0f;
        if (!std::isfinite(g.x0) || !std::isfinite(g.x1) || !std::isfinite(g.baseline)) continue;
        if (g.x1 < g.x0) std::swap(g.x0, g.x1);
        g.run = run;
        g.index = index++;
        glyphs.push_back(g);
      }
      // The leftmost x is known only once the whole line has been read, hence the second pass over
      // the glyphs it added.
      float run_x0 = INFINITY;
      for (std::size_t i = run_start; i < glyphs.size(); ++i)
        run_x0 = std::min(run_x0, glyphs[i].x0);
      for (std::size_t i = run_start; i < glyphs.size(); ++i) glyphs[i].run_x0 = run_x0;
    }
  }
  return glyphs;
}

std::vector<Rule> rules_of(const RawRule* raw, int count) {
  std::vector<Rule> rules;
  rules.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const RawRule& r = raw[i];
    // A NaN position would break the ordering that the sorts in merge_rules depend on.
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) ||
        !std::isfinite(r.y1)) {
      continue;
    }
    rules.push_back(Rule{r.x0, r.y0, r.x1, r.y1});
  }
  return rules;
}

}  // namespace

std::expected<PageMarks, std::string> read_page_marks(fz_context* ctx, pdf_document* doc,
                                                      pdf_obj* page, pdf_obj* contents,
                                                      fz_cookie* cookie, mupdf::PageWork* work) {
  fz_stext_page* text = nullptr;
  fz_device* rules = nullptr;
  const char* error = nullptr;
  if (!run_page(ctx, doc, page, contents, cookie, work, &text, &rules, &error)) {
    return std::unexpected(std::string(error != nullptr ? error : "cannot read the page"));
  }
  struct Owned {
    fz_context* ctx;
    fz_stext_page* text;
    fz_device* rules;
    ~Owned() {
      fz_drop_device(ctx, rules);
      fz_drop_stext_page(ctx, text);
    }
  } owned{ctx, text, rules};
  PageMarks marks;
  marks.glyphs = glyphs_of(*text);
  int count = 0;
  const RawRule* raw = recorded_rules(rules, &count);
  marks.rules = rules_of(raw, count);
  return marks;
}

}  // namespace orvane::tables
