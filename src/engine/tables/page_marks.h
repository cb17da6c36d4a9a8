// What the table finder sees of one page: its characters with their boxes, and the straight
// rules drawn on it (stroked lines and thin filled rectangles), in page space (y grows downwards).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <expected>
#include <string>
#include <vector>

#include "engine/mupdf/work_gate.h"

namespace orvane::tables {

// One character of horizontal text. `top`/`bottom` are its box; `baseline` its origin's y.
struct Glyph {
  char32_t c = 0;
  float x0 = 0, x1 = 0, top = 0, bottom = 0, baseline = 0, size = 0;
  // Where the run of text it came from starts, and its place in that run: characters of one
  // run keep their order (the parts of a ligature share one position).
  float run_x0 = 0;
  unsigned run = 0, index = 0;
};

// A horizontal (y0 == y1) or vertical (x0 == x1) rule; x0 <= x1 and y0 <= y1.
struct Rule {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool horizontal() const { return y0 == y1; }
};

struct PageMarks {
  std::vector<Glyph> glyphs;
  std::vector<Rule> rules;
};

// The marks of the page object `page`, its content read from `contents` (its /Contents, or a
// stream that holds that content decoded); `cookie` can abort the run, and past a bound of `work`
// it stops (then work->broken says why). The error is MuPDF's message when the page's content
// cannot be read or parsed, or the run was stopped. Uses only `ctx` and `doc`; one thread per
// context.
[[nodiscard]] std::expected<PageMarks, std::string> read_page_marks(
    fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* contents, fz_cookie* cookie,
    mupdf::PageWork* work);

}  // namespace orvane::tables
