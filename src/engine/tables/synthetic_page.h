// Pages made up for the table finder's tests: text set as in a monospaced font, with rules.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/page_marks.h"
#include "engine/tables/page_table.h"
#include "engine/tables/text_lines.h"
#include "text/text.h"

namespace orvane::tables::testing {

constexpr float k_size = 10;    // every character's font size
constexpr float k_advance = 5;  // and width

// A text whose first character starts at `x`; a space is a character's width of nothing.
struct Placed {
  float x = 0;
  std::string text;  // UTF-8
};

class SyntheticPage {
 public:
  // One line at `baseline` (y grows downwards), each text a run of its own.
  SyntheticPage& line(float baseline, const std::vector<Placed>& texts) {
    for (const Placed& placed : texts) {
      float x = placed.x;
      unsigned index = 0;
      for (std::size_t at = 0; at < placed.text.size();) {
        const char32_t c = text::decode_utf8_lossy(placed.text, at);
        if (c != U' ') {
          marks_.glyphs.push_back({c, x, x + k_advance, baseline - 0.8f * k_size,
                                   baseline + 0.2f * k_size, baseline, k_size, placed.x, run_,
                                   index++});
        }
        x += k_advance;
      }
      ++run_;
    }
    return *this;
  }

  // A rule from (x0, y0) to (x1, y1), horizontal or vertical.
  SyntheticPage& rule(float x0, float y0, float x1, float y1) {
    marks_.rules.push_back({x0, y0, x1, y1});
    return *this;
  }

  // A grid of rules: a vertical rule at each of `xs` from the first to the last of `ys`, and a
  // horizontal one at each of `ys` from the first to the last of `xs`.
  SyntheticPage& grid(const std::vector<float>& xs, const std::vector<float>& ys) {
    for (const float x : xs) rule(x, ys.front(), x, ys.back());
    for (const float y : ys) rule(xs.front(), y, xs.back(), y);
    return *this;
  }

  [[nodiscard]] const PageMarks& marks() const { return marks_; }
  [[nodiscard]] std::vector<TextLine> lines() const {
    return build_lines(marks_.glyphs, marks_.rules);
  }

 private:
  PageMarks marks_;
  unsigned run_ = 0;
};

using Rows = std::vector<Row>;

// The words of each line.
inline std::vector<std::vector<std::string>> words_of(const std::vector<TextLine>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const TextLine& line : lines) {
    out.emplace_back();
    for (const Word& w : line.words) out.back().push_back(w.text);
  }
  return out;
}

}  // namespace orvane::tables::testing
