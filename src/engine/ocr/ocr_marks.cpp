#include "engine/ocr/ocr_marks.h"

#include <algorithm>

#include "text/text.h"

namespace orvane::ocr {

tables::PageMarks page_marks(const PageWords& page, const std::vector<PixelRule>& rules,
                             fz_matrix to_view) {
  tables::PageMarks marks;
  const auto at = [&](double x, double y) {
    return fz_transform_point(fz_make_point(static_cast<float>(x), static_cast<float>(y)), to_view);
  };
  for (const PixelRule& rule : rules) {
    const fz_point a = at(rule.x0, rule.y0);
    const fz_point b = at(rule.x1, rule.y1);
    tables::Rule mark{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                      std::max(a.y, b.y)};
    if (rule.y0 == rule.y1)
      mark.y1 = mark.y0;
    else
      mark.x1 = mark.x0;
    marks.rules.push_back(mark);
  }
  unsigned run = 0;
  for (const Line& line : page.lines) {
    const double dx = line.baseline_x2 - line.baseline_x1;
    const double slope =
        std::abs(dx) >= 1 ? static_cast<double>(line.baseline_y2 - line.baseline_y1) / dx : 0;
    for (const Word& word : line.words) {
      std::u32string characters;
      for (std::size_t i = 0; i < word.text.size();) {
        characters.push_back(text::decode_utf8_lossy(word.text, i));
      }
      if (characters.empty()) continue;
      const double width = static_cast<double>(word.box.right - word.box.left) /
                           static_cast<double>(characters.size());
      const double middle = (word.box.left + word.box.right) / 2.0;
      const double baseline = line.baseline_y1 + slope * (middle - line.baseline_x1);
      const fz_point top_left = at(word.box.left, word.box.top);
      const fz_point bottom_right = at(word.box.right, word.box.bottom);
      const fz_point base = at(middle, baseline);
      for (std::size_t k = 0; k < characters.size(); ++k) {
        tables::Glyph glyph;
        glyph.c = characters[k];
        glyph.x0 = at(word.box.left + width * static_cast<double>(k), 0).x;
        glyph.x1 = at(word.box.left + width * static_cast<double>(k + 1), 0).x;
        glyph.top = top_left.y;
        glyph.bottom = bottom_right.y;
        glyph.baseline = base.y;
        glyph.size = bottom_right.y - top_left.y;
        glyph.run_x0 = top_left.x;
        glyph.run = run;
        glyph.index = static_cast<unsigned>(k);
        marks.glyphs.push_back(glyph);
      }
      ++run;
    }
  }
  return marks;
}

}  // namespace orvane::ocr
