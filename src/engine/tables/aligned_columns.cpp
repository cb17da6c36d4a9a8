#include "engine/tables/aligned_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "engine/tables/cell_text.h"
#include "engine/tables/glued_cells.h"

namespace orvane::tables {
namespace {

// A gap of this many font sizes inside a line suggests that it holds several cells.
constexpr float k_cell_gap = 0.75f;
// Blank space taller than this many font sizes between two lines ends a table.
constexpr float k_max_line_gap = 1.6f;
// The narrowest strip (in font sizes, and in page units) that can separate two columns.
constexpr float k_min_river = 0.15f;
constexpr float k_min_river_abs = 1.2f;
// Gaps between columns are wider than this many font sizes in most lines.
constexpr float k_word_space = 0.8f;
// Cells of a long-text column hold this many words per line, typically.
constexpr std::size_t k_long_text_words = 4;

struct Span {
  float x0, x1;
};

// The free words of a line.
std::vector<Word*> free_words(TextLine& line) {
  std::vector<Word*> words;
  for (Word& w : line.words) {
    if (!w.used) words.push_back(&w);
  }
  return words;
}

struct Candidate {
  TextLine* line;
  std::vector<Word*> words;
  bool several_cells;
};

bool has_cell_gap(const std::vector<Word*>& words, float size) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i]->x0 - words[i - 1]->x1 >= k_cell_gap * size) return true;
  }
  return false;
}

float median(std::vector<float> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Whether every word next to the strip `r` on one side (right: the first after it; left: the last
// before it) is a short unit without digits, in the lines that have one there.
bool all_short_units(const std::vector<Candidate>& block, const Span& r, bool right_side) {
  bool any = false;
  for (const Candidate& c : block) {
    const Word* next = nullptr;
    for (const Word* w : c.words) {
      if (right_side && w->x0 >= r.x1) {
        next = w;
        break;
      }
      if (!right_side && w->x1 <= r.x0) next = w;
    }
    if (next == nullptr) continue;
    if (std::abs((right_side ? next->x0 - r.x1 : r.x0 - next->x1)) > 0.5f * c.line->size) continue;
    any = true;
    std::size_t chars = 0;
    for (const unsigned char ch : next->text) {
      if (ch >= '0' && ch <= '9') return false;
      if ((ch & 0xC0) != 0x80) ++chars;
    }
    if (chars > 3) return false;
  }
  return any;
}

// Vertical strips that (almost) no line of `block` writes in, between its leftmost and rightmost
// text: the gaps between columns.
std::vector<Span> rivers_of(const std::vector<Candidate>& block) {
  struct Edge {
    float x;
    int delta;
  };
  std::vector<Edge> edges;
  float left = INFINITY, right = -INFINITY;
  std::vector<float> sizes;
  for (const Candidate& c : block) {
    sizes.push_back(c.line->size);
    for (const Word* w : c.words) {
      edges.push_back({w->x0, +1});
      edges.push_back({w->x1, -1});
      left = std::min(left, w->x0);
      right = std::max(right, w->x1);
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.x < b.x || (a.x == b.x && a.delta > b.delta);
  });
  const int allowed = block.size() >= 20 ? static_cast<int>(block.size() / 20) : 0;
  const float min_width = std::max(k_min_river_abs, k_min_river * median(sizes));
  std::vector<Span> rivers;
  int depth = 0;
  bool open = false;
  float open_x = 0;
  for (const Edge& e : edges) {
    depth += e.delta;
    if (depth <= allowed && e.delta < 0 && !open) {
      open = true;
      open_x = e.x;
    }
    if (depth > allowed && open) {
      if (e.x - open_x >= min_width && open_x > left && e.x < right)
        rivers.push_back({open_x, e.x});
      open = false;
    }
  }
  // A strip that every line crosses with one ordinary space ("12.00 CR" right-aligned) lies
  // inside cells, not between columns: between columns the gaps differ from line to line.
  const float word_space = k_word_space * median(sizes);
  std::erase_if(rivers, [&](const Span& r) {
    std::vector<float> gaps;
    for (const Candidate& c : block) {
      const Word* before = nullptr;
      const Word* after = nullptr;
      for (const Word* w : c.words) {
        if (w->x1 <= r.x0) before = w;
        if (w->x0 >= r.x1 && after == nullptr) after = w;
      }
      // Lines whose next cell starts right at the strip show the gap that matters.
      if (before != nullptr && after != nullptr && after->x0 - r.x1 < word_space) {
        gaps.push_back(after->x0 - before->x1);
      }
    }
    if (gaps.empty() || median(gaps) >= word_space) return false;
    // Only a short unit glued on one side goes: a currency, "CR"/"DR", "%".
    return all_short_units(block, r, true) || all_short_units(block, r, false);
  });
  return rivers;
}

bool crosses(const std::vector<Word*>& words, const std::vector<Span>& rivers) {
  for (const Word* w : words) {
    for (const Span& r : rivers) {
      if (w->x0 < r.x1 && w->x1 > r.x0) return true;
    }
  }
  return false;
}

// The line's words as cells: a word goes to the column it starts in, except that a word that
// runs over into the next column takes the words that follow it closely along.
std::vector<std::vector<const Word*>> cells_of(const Candidate& c,
                                               const std::vector<Span>& rivers) {
  std::vector<std::vector<const Word*>> cells(rivers.size() + 1);
  std::size_t previous_column = 0;
  const Word* previous = nullptr;
  bool overflowing = false;
  for (const Word* w : c.words) {
    std::size_t column = 0;
    while (column < rivers.size() && rivers[column].x0 <= w->x0) ++column;
    if (overflowing && previous != nullptr && w->x0 - previous->x1 < k_cell_gap * c.line->size) {
      column = previous_column;
    }
    overflowing = column < rivers.size() && w->x1 > rivers[column].x0;
    cells[column].push_back(w);
    previous_column = column;
    previous = w;
  }
  return cells;
}

struct Layout {
  std::vector<Span> rivers;
  std::size_t first = 0, last = 0;  // the block's lines that the table holds
};

// Rivers of the block, after trimming lines at either end that write across them (a title, a
// line of prose touching the table).
std::optional<Layout> layout_of(const std::vector<Candidate>& block) {
  Layout layout{{}, 0, block.size()};
  for (int round = 0; round < 4; ++round) {
    const std::vector<Candidate> part(block.begin() + static_cast<long>(layout.first),
                                      block.begin() + static_cast<long>(layout.last));
    if (part.size() < 3) return std::nullopt;
    layout.rivers = rivers_of(part);
    if (layout.rivers.size() < 2) return std::nullopt;
    std::size_t first = layout.first, last = layout.last;
    // Only lines of one piece (a title, prose) go; a header that overhangs its columns stays.
    const auto stray = [&](const Candidate& c) {
      return !c.several_cells && crosses(c.words, layout.rivers);
    };
    while (first < last && stray(block[first])) ++first;
    while (last > first && stray(block[last - 1])) --last;
    if (first == layout.first && last == layout.last) return layout;
    layout.first = first;
    layout.last = last;
  }
  return std::nullopt;
}

bool separated_by_rule(const std::vector<Rule>& rules, float y0, float y1, float x0, float x1) {
  const float width = x1 - x0;
  return std::any_of(rules.begin(), rules.end(), [&](const Rule& r) {
    if (!r.horizontal() || r.y0 <= y0 || r.y0 >= y1) return false;
    const float overlap = std::min(r.x1, x1) - std::max(r.x0, x0);
    return overlap >= 0.5f * width;
  });
}

std::optional<PageTable> table_of(const std::vector<Candidate>& lines, std::vector<Span> rivers,
                                  const std::vector<Rule>& rules) {
  std::vector<std::vector<std::vector<const Word*>>> cells;
  // Two neighbouring columns that no line fills both of are one column whose cells are aligned
  // differently (a left-aligned header over right-aligned numbers, "12.00 CR" beside "Total").
  for (bool merged = true; merged;) {
    merged = false;
    cells.clear();
    for (const Candidate& c : lines) cells.push_back(cells_of(c, rivers));
    for (std::size_t k = 0; k < rivers.size() && !merged; ++k) {
      // Cells on either side separated by no more than a word space read as one ("VAT 20%"),
      // when that happens in most lines (a unit after each amount) or one side is nearly empty.
      std::size_t left = 0, right = 0, both = 0, left_numbers = 0, right_numbers = 0;
      bool apart = false;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& line = cells[i];
        left += line[k].empty() ? 0 : 1;
        right += line[k + 1].empty() ? 0 : 1;
        if (i > 0 && !line[k].empty() && numeric_like(join_words(line[k]))) ++left_numbers;
        if (i > 0 && !line[k + 1].empty() && numeric_like(join_words(line[k + 1]))) ++right_numbers;
        if (line[k].empty() || line[k + 1].empty()) continue;
        ++both;
        const float size = lines.front().line->size;
        apart = apart || line[k + 1].front()->x0 - line[k].back()->x1 >= k_word_space * size;
      }
      // Labels of the totals rows standing over a column of numbers count as nearly empty.
      const bool labels_only = (left_numbers == 0) != (right_numbers == 0);
      if (!apart &&
          (std::min(left, right) <= 2 || both * 2 >= std::min(left, right) || labels_only)) {
        rivers.erase(rivers.begin() + static_cast<long>(k));
        merged = true;
      }
    }
  }
  if (rivers.size() < 2) return std::nullopt;
  const std::size_t columns = rivers.size() + 1;

  // Column kinds, from every line but the first (the header, usually).
  std::vector<std::size_t> numeric(columns, 0), amounts(columns, 0), filled(columns, 0);
  std::vector<std::vector<float>> words_per_cell(columns);
  for (std::size_t i = 1; i < cells.size(); ++i) {
    for (std::size_t col = 0; col < columns; ++col) {
      if (cells[i][col].empty()) continue;
      ++filled[col];
      words_per_cell[col].push_back(static_cast<float>(cells[i][col].size()));
      const std::string text = join_words(cells[i][col]);
      if (numeric_like(text)) ++numeric[col];
      if (amount_like(text)) ++amounts[col];
    }
  }
  std::vector<bool> numeric_column(columns);
  std::size_t numeric_columns = 0, long_columns = 0, empty_columns = 0;
  for (std::size_t col = 0; col < columns; ++col) {
    numeric_column[col] = filled[col] > 0 && numeric[col] * 10 >= filled[col] * 6;
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < cells.size(); ++i) texts.push_back(join_words(cells[i][col]));
    if (amounts[col] >= 2 && amounts[col] * 10 >= filled[col] * 6 && !counting_column(texts)) {
      ++numeric_columns;
    }
    if (median(words_per_cell[col]) >= static_cast<float>(k_long_text_words)) ++long_columns;
  }
  for (std::size_t col = 0; col < columns; ++col) {
    if (std::all_of(cells.begin(), cells.end(),
                    [&](const auto& line) { return line[col].empty(); })) {
      ++empty_columns;
    }
  }
  const auto leaders = std::count_if(lines.begin(), lines.end(),
                                     [](const Candidate& c) { return has_leader(c.words); });
  if (leaders * 5 >= static_cast<long>(lines.size())) return std::nullopt;
  std::size_t multi_cell_lines = 0;
  for (const auto& line : cells) {
    if (std::count_if(line.begin(), line.end(), [](const auto& c) { return !c.empty(); }) >= 2) {
      ++multi_cell_lines;
    }
  }
  if (numeric_columns == 0 || long_columns > 1 || multi_cell_lines < 3 || empty_columns > 0) {
    return std::nullopt;
  }

  // Rows: the first line and every line with a numeric cell start one; the other lines continue
  // the nearer of the rows above and below (cells that wrap), never across a rule.
  const float left = rivers.front().x0 - 1, right = rivers.back().x1 + 1;
  std::vector<bool> anchor(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    anchor[i] = i == 0;
    for (std::size_t col = 0; col < columns && !anchor[i]; ++col) {
      if (numeric_column[col] && !cells[i][col].empty()) anchor[i] = true;
    }
  }
  std::vector<std::size_t> owner(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (anchor[i]) {
      owner[i] = i;
      continue;
    }
    std::optional<std::size_t> up, down;
    for (std::size_t j = i; j-- > 0;) {
      if (anchor[j]) {
        up = j;
        break;
      }
    }
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (anchor[j]) {
        down = j;
        break;
      }
    }
    const TextLine& me = *lines[i].line;
    if (up && separated_by_rule(rules, lines[*up].line->bottom, me.top, left, right)) up.reset();
    if (down && separated_by_rule(rules, me.bottom, lines[*down].line->top, left, right))
      down.reset();
    if (up && down) {
      // The gap to the neighbouring line on each side decides.
      const float gap_up = me.top - lines[i - 1].line->bottom;
      const float gap_down = lines[i + 1].line->top - me.bottom;
      owner[i] = gap_down < gap_up - 0.5f ? *down : *up;
    } else if (up || down) {
      owner[i] = up ? *up : *down;
    } else {
      owner[i] = i;
    }
  }
  // Lines no further apart than the lines of a wrapped cell form a group; a group holding one
  // row-starting line is one row whatever the vertical alignment of its cells (top, middle,
  // bottom). Tables without space between rows fall back on the nearer-neighbour rule above.
  float min_gap = INFINITY, size = lines.front().line->size;
  std::vector<float> gap(lines.size(), INFINITY);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const TextLine& above = *lines[i - 1].line;
    const TextLine& below = *lines[i].line;
    if (separated_by_rule(rules, above.bottom, below.top, left, right)) continue;
    gap[i] = below.top - above.bottom;
    // Lines that overlap (a cell centred between two lines of its neighbour) are one row anyway.
    if (gap[i] > -0.35f * size) min_gap = std::min(min_gap, gap[i]);
  }
  const float tolerance = std::max(0.8f, 0.12f * size);
  for (std::size_t first = 0; first < lines.size();) {
    std::size_t end = first + 1;
    while (end < lines.size() && gap[end] <= min_gap + tolerance) ++end;
    const auto anchors = std::count(anchor.begin() + static_cast<long>(first),
                                    anchor.begin() + static_cast<long>(end), true);
    if (anchors <= 1) {
      const auto it = std::find(anchor.begin() + static_cast<long>(first),
                                anchor.begin() + static_cast<long>(end), true);
      const std::size_t row = anchors == 1 ? static_cast<std::size_t>(it - anchor.begin()) : first;
      for (std::size_t i = first; i < end; ++i) owner[i] = row;
    }
    first = end;
  }
  PageTable table;
  table.column_edges.push_back(left);
  for (const Span& r : rivers) {
    table.column_edges.push_back((r.x0 + r.x1) / 2);
    table.gutters.emplace_back(r.x0, r.x1);
  }
  table.column_edges.push_back(right);
  table.top = lines.front().line->top;
  table.bottom = lines.back().line->bottom;
  std::vector<std::size_t> row_of_line(lines.size(), SIZE_MAX);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t o = owner[i];
    if (row_of_line[o] == SIZE_MAX) {
      row_of_line[o] = table.rows.size();
      table.rows.emplace_back(columns);
    }
    row_of_line[i] = row_of_line[o];
    Row& row = table.rows[row_of_line[i]];
    for (std::size_t col = 0; col < columns; ++col) {
      if (cells[i][col].empty()) continue;
      if (!row[col].empty()) row[col] += ' ';
      row[col] += join_words(cells[i][col]);
    }
  }
  for (const Candidate& c : lines) {
    for (Word* w : c.words) w->used = true;
  }
  return table;
}

}  // namespace

std::vector<PageTable> find_aligned_tables(const std::vector<Rule>& rules,
                                           std::vector<TextLine>& lines) {
  split_glued_cells(lines);
  // Runs of lines close to each other; each run trimmed to its lines with several cells.
  std::vector<std::vector<Candidate>> runs(1);
  const TextLine* previous = nullptr;
  for (TextLine& line : lines) {
    std::vector<Word*> words = free_words(line);
    if (words.empty()) {
      if (!runs.back().empty()) runs.emplace_back();
      previous = nullptr;
      continue;
    }
    if (previous != nullptr && line.top - previous->bottom > k_max_line_gap * line.size &&
        !runs.back().empty()) {
      runs.emplace_back();
    }
    const bool several = has_cell_gap(words, line.size);
    runs.back().push_back({&line, std::move(words), several});
    previous = &line;
  }
  // A line of one piece as wide as half the table's widest line is prose, not a wrapped cell.
  const auto wide_single = [](const std::vector<Candidate>& run, std::size_t i) {
    if (run[i].several_cells) return false;
    float widest = 0;
    for (const Candidate& c : run) {
      if (c.several_cells) widest = std::max(widest, c.words.back()->x1 - c.words.front()->x0);
    }
    return run[i].words.back()->x1 - run[i].words.front()->x0 >= 0.5f * widest;
  };
  std::vector<PageTable> tables;
  for (auto& run : runs) {
    // Split where two wide lines of one piece follow each other (prose between tables), or
    // where many narrow ones do.
    std::size_t start = 0;
    while (start < run.size()) {
      while (start < run.size() && !run[start].several_cells) ++start;
      std::size_t end = start;
      std::size_t wide = 0, narrow = 0;
      std::size_t last_several = start;
      while (end < run.size()) {
        if (run[end].several_cells) {
          wide = narrow = 0;
          last_several = end;
        } else if (wide_single(run, end) ? ++wide >= 2 : ++narrow >= 12) {
          break;
        }
        ++end;
      }
      if (start >= run.size()) break;
      const std::vector<Candidate> block(run.begin() + static_cast<long>(start),
                                         run.begin() + static_cast<long>(last_several) + 1);
      start = last_several + 1;
      const auto layout = layout_of(block);
      if (!layout) continue;
      const std::vector<Candidate> kept(block.begin() + static_cast<long>(layout->first),
                                        block.begin() + static_cast<long>(layout->last));
      if (auto table = table_of(kept, layout->rivers, rules)) tables.push_back(std::move(*table));
    }
  }
  return tables;
}

}  // namespace orvane::tables
