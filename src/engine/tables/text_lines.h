// Characters grouped into words and words into visual lines (one baseline each), left to right.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/tables/page_marks.h"

namespace orvane::tables {

struct Word {
  std::string text;  // UTF-8
  float x0 = 0, x1 = 0, top = 0, bottom = 0;
  bool used = false;  // taken by a table already
  // Where each character after the first starts: its x and its byte offset in `text`.
  std::vector<std::pair<float, std::size_t>> starts;
};

struct TextLine {
  std::vector<Word> words;  // left to right
  float baseline = 0, top = 0, bottom = 0, size = 0, x0 = 0, x1 = 0;
};

// Lines top to bottom. Characters drawn twice at one place (fake bold) count once; a gap wider
// than a fraction of the font size separates words, and so does a vertical rule in `rules`
// (cell borders), however close the characters on either side.
[[nodiscard]] std::vector<TextLine> build_lines(std::vector<Glyph> glyphs,
                                                const std::vector<Rule>& rules);

// Words of `words` joined by one space (the cell's text on one line).
[[nodiscard]] std::string join_words(const std::vector<const Word*>& words);

}  // namespace orvane::tables
