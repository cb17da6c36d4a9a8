/*
 * Turns loose glyphs into lines and words in two passes. The glyphs are first sorted by baseline
 * and cut into groups wherever the baseline moves too far from the group's first glyph. Each group
 * is then reordered left to right and split into words by gap width and by vertical rules, with
 * one sorted index of those rules serving the whole call. Joining words into a cell's text is a
 * separate step that works on finished words.
 */
#include "engine/tables/text_lines.h"

#include <algorithm>
#include <cmath>

#include "text/text.h"

namespace orvane::tables {
namespace {

// A gap wider than this share of the font size starts a new word (a space is about a quarter).
constexpr float k_word_gap = 0.15f;
// Baselines closer than this share of the font size are one line.
constexpr float k_same_line = 0.35f;

// Vertical rules sorted by x, to tell whether one lies between two characters.
class Borders {
 public:
  explicit Borders(const std::vector<Rule>& rules) {
    for (const Rule& r : rules) {
      if (!r.horizontal()) vertical_.push_back(r);
    }
    std::sort(vertical_.begin(), vertical_.end(),
              [](const Rule& a, const Rule& b) { return a.x0 < b.x0; });
  }
  [[nodiscard]] bool between(float x0, float x1, float y) const {
    // The sort by x lets the search skip rules left of `x0` and stop at the first one right of
    // `x1`. Both ends count as between, and a rule matters only if its vertical span covers `y`.
    auto it = std::lower_bound(vertical_.begin(), vertical_.end(), x0,
                               [](const Rule& r, float x) { return r.x0 < x; });
    for (; it != vertical_.end() && it->x0 <= x1; ++it) {
      if (it->y0 <= y && y <= it->y1) return true;
    }
    return false;
  }

 private:
  std::vector<Rule> vertical_;
};

TextLine line_of(std::vector<Glyph>& glyphs, const Borders& borders) {
  // Runs are ordered by where they start and characters by index within a run, so overlapping
  // boxes inside a run cannot swap letters.
  std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
    if (a.run_x0 != b.run_x0) return a.run_x0 < b.run_x0;
    if (a.run != b.run) return a.run < b.run;
    return a.index < b.index;
  });
  TextLine line;
  std::vector<float> sizes;
  const Glyph* previous = nullptr;
  float baseline_sum = 0;
  for (const Glyph& g : glyphs) {
    // Only the last kept glyph is compared. For a character 10 wide the x tolerance is 1.8.
    if (previous != nullptr && previous->c == g.c &&
        std::fabs(previous->x0 - g.x0) < 0.15f * (previous->x1 - previous->x0) + 0.3f &&
        std::fabs(previous->baseline - g.baseline) < 0.3f * g.size) {
      continue;  // the same character drawn again, slightly offset
    }
    // The gap is measured from the word's furthest right edge, so at size 10 it must exceed 1.5.
    // The border test uses character centres, so a box that pokes across a rule is still
    // separated.
    const bool new_word =
        line.words.empty() || previous == nullptr ||
        g.x0 - line.words.back().x1 > k_word_gap * std::min(g.size, previous->size) ||
        borders.between((previous->x0 + previous->x1) / 2, (g.x0 + g.x1) / 2,
                        (g.top + g.bottom) / 2);
    if (new_word) {
      Word w;
      w.x0 = g.x0;
      w.x1 = g.x1;
      w.top = g.top;
      w.bottom = g.bottom;
      line.words.push_back(w);
    }
    Word& w = line.words.back();
    // Must run before the append, while the text size is still this character's byte offset.
    if (!w.text.empty()) w.starts.emplace_back(g.x0, w.text.size());
    text::append_utf8(w.text, g.c);
    w.x1 = std::max(w.x1, g.x1);
    w.top = std::min(w.top, g.top);
    w.bottom = std::max(w.bottom, g.bottom);
    sizes.push_back(g.size);
    baseline_sum += g.baseline;
    previous = &g;
  }
  // The median keeps a few odd-sized characters from setting the line's size. `sizes` cannot be
  // empty: callers pass a non-empty group and its first glyph is never skipped.
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<long>(sizes.size() / 2), sizes.end());
  line.size = sizes[sizes.size() / 2];
  line.baseline = baseline_sum / static_cast<float>(sizes.size());
  line.x0 = line.words.front().x0;
  line.x1 = line.words.back().x1;
  line.top = line.words.front().top;
  line.bottom = line.words.front().bottom;
  for (const Word& w : line.words) {
    line.x1 = std::max(line.x1, w.x1);
    line.top = std::min(line.top, w.top);
    line.bottom = std::max(line.bottom, w.bottom);
  }
  return line;
}

}  // namespace

std::vector<TextLine> build_lines(std::vector<Glyph> glyphs, const std::vector<Rule>& rules) {
  const Borders borders(rules);
  std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
    return a.baseline < b.baseline || (a.baseline == b.baseline && a.x0 < b.x0);
  });
  std::vector<TextLine> lines;
  std::vector<Glyph> current;
  float anchor = 0;
  for (const Glyph& g : glyphs) {
    // Measured from the group's first baseline, not the previous one, so small steps cannot chain
    // lines together: at size 10 the limit is 3.5, and baselines 100, 103, 106 split before 106.
    if (!current.empty() &&
        g.baseline - anchor > k_same_line * std::min(g.size, current.front().size)) {
      lines.push_back(line_of(current, borders));
      current.clear();
    }
    if (current.empty()) anchor = g.baseline;
    current.push_back(g);
  }
  if (!current.empty()) lines.push_back(line_of(current, borders));
  return lines;
}

std::string join_words(const std::vector<const Word*>& words) {
  std::string text;
  for (const Word* w : words) {
    if (!text.empty()) text += ' ';
    text += w->text;
  }
  return text;
}

}  // namespace orvane::tables
