/*
 * Finds tables drawn with lines, working from rules to grids to cells. merge_rules joins the
 * pieces of each line, and its output is what find_ruled_tables expects. grids_of then groups
 * rules that meet, and table_of puts words into the cells of each group, treating cells with no
 * border between them as one. Both groupings use DisjointSets. The tests at the end of table_of
 * turn away grids that hold too little text, or too much, to be tables.
 */
#include "engine/tables/ruled_grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace orvane::tables {
namespace {

// Rules this close count as one line (double rules, a stroke and its shadow).
constexpr float k_same_position = 3.0f;
// Pieces of one rule may leave this much of a gap where they join.
constexpr float k_join_gap = 2.0f;
// How far a rule may stop short of the rule it meets.
constexpr float k_touch = 2.5f;
// A boxed paragraph is not a table: its cells would average more words than this.
constexpr double k_max_words_per_cell = 14.0;

// Union-find in which the smaller index becomes the root, so a set's root is its lowest member.
// table_of numbers cells row by row and relies on this to find the cell that holds a merged area's
// text. find shortens the chains as it walks them.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// Positions that lie within k_same_position of each other become one (their mean).
std::vector<float> cluster_positions(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  std::vector<float> out;
  float sum = 0;
  int n = 0;
  float last = 0;
  for (float v : values) {
    // The gap is measured from the previous value, not from the mean, so a chain can spread wider
    // than the limit: 10, 12.5 and 15 become one position at 12.5.
    if (n > 0 && v - last > k_same_position) {
      out.push_back(sum / static_cast<float>(n));
      sum = 0;
      n = 0;
    }
    sum += v;
    ++n;
    last = v;
  }
  if (n > 0) out.push_back(sum / static_cast<float>(n));
  return out;
}

// Rules that hang together, with the distinct positions of their lines in ascending order. Four
// values in xs bound three columns.
struct Grid {
  std::vector<float> xs, ys;
  std::vector<Rule> horizontal, vertical;
};

// Asks whether some vertical rule passes through one point. xs holds means of clustered positions,
// so the x test needs the same tolerance as the clustering.
bool covers_vertical(const Grid& g, float x, float y) {
  return std::any_of(g.vertical.begin(), g.vertical.end(), [&](const Rule& r) {
    return std::fabs(r.x0 - x) <= k_same_position && r.y0 - k_touch <= y && y <= r.y1 + k_touch;
  });
}

bool covers_horizontal(const Grid& g, float x, float y) {
  return std::any_of(g.horizontal.begin(), g.horizontal.end(), [&](const Rule& r) {
    return std::fabs(r.y0 - y) <= k_same_position && r.x0 - k_touch <= x && x <= r.x1 + k_touch;
  });
}

// Only a horizontal and a vertical rule can join directly; parallel rules share a grid through a
// rule that meets both. Each horizontal rule is tested against each vertical one, so the cost
// grows with the square of the count.
std::vector<Grid> grids_of(const std::vector<Rule>& rules) {
  DisjointSets sets(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!rules[i].horizontal()) continue;
    const Rule& h = rules[i];
    for (std::size_t j = 0; j < rules.size(); ++j) {
      if (rules[j].horizontal()) continue;
      const Rule& v = rules[j];
      if (v.x0 >= h.x0 - k_touch && v.x0 <= h.x1 + k_touch && h.y0 >= v.y0 - k_touch &&
          h.y0 <= v.y1 + k_touch) {
        sets.join(i, j);
      }
    }
  }
  std::vector<Grid> grids;
  std::vector<std::size_t> grid_of_root(rules.size(), SIZE_MAX);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::size_t root = sets.find(i);
    if (grid_of_root[root] == SIZE_MAX) {
      grid_of_root[root] = grids.size();
      grids.emplace_back();
    }
    Grid& g = grids[grid_of_root[root]];
    (rules[i].horizontal() ? g.horizontal : g.vertical).push_back(rules[i]);
  }
  std::vector<Grid> out;
  for (Grid& g : grids) {
    if (g.horizontal.size() < 2 || g.vertical.size() < 2) continue;
    std::vector<float> xs, ys;
    for (const Rule& r : g.vertical) xs.push_back(r.x0);
    for (const Rule& r : g.horizontal) ys.push_back(r.y0);
    g.xs = cluster_positions(xs);
    g.ys = cluster_positions(ys);
    // Two positions on each axis are a plain box with a single cell; a third on either axis
    // divides it.
    if (g.xs.size() >= 3 || g.ys.size() >= 3) out.push_back(std::move(g));
  }
  return out;
}

// Index of the interval holding v; a value on an inner edge belongs to the interval after it. With
// edges 10, 50, 90 the value 50 gives 1. v must not lie before the first edge, or the subtraction
// wraps around.
std::size_t interval_of(const std::vector<float>& edges, float v) {
  const auto it = std::upper_bound(edges.begin(), edges.end(), v);
  return static_cast<std::size_t>(it - edges.begin()) - 1;
}

// Rows and columns without any text are dropped.
void drop_empty(std::vector<Row>& rows, std::vector<float>& edges) {
  std::erase_if(rows, [](const Row& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& s) { return s.empty(); });
  });
  if (rows.empty()) return;
  // Goes from the last column to the first, so an erase doesn't shift columns still to be tested.
  for (std::size_t c = rows.front().size(); c-- > 0;) {
    const bool empty =
        std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return r[c].empty(); });
    if (!empty) continue;
    for (Row& r : rows) r.erase(r.begin() + static_cast<long>(c));
    // An inner edge goes and the outer ones stay, so a neighbour takes over the width. With edges
    // 0, 50, 90, 140, dropping the first column removes 50, and dropping the last removes 90.
    edges.erase(edges.begin() + static_cast<long>(c) + (c + 1 < edges.size() - 1 ? 1 : 0));
  }
}

std::optional<PageTable> table_of(const Grid& g, std::vector<TextLine>& lines) {
  const std::size_t cols = g.xs.size() - 1;
  const std::size_t rows = g.ys.size() - 1;
  if (cols < 1 || rows < 1) return std::nullopt;
  // Cells without a border between them are one cell; its text goes to its top-left position.
  DisjointSets cells(rows * cols);
  for (std::size_t r = 0; r < rows; ++r) {
    const float ymid = (g.ys[r] + g.ys[r + 1]) / 2;
    for (std::size_t c = 0; c + 1 < cols; ++c) {
      // The border is probed at half the row's height. With three columns, no rule there between
      // the last two cells of the second row joins cells 4 and 5.
      if (!covers_vertical(g, g.xs[c + 1], ymid)) cells.join(r * cols + c, r * cols + c + 1);
    }
  }
  for (std::size_t c = 0; c < cols; ++c) {
    const float xmid = (g.xs[c] + g.xs[c + 1]) / 2;
    for (std::size_t r = 0; r + 1 < rows; ++r) {
      if (!covers_horizontal(g, xmid, g.ys[r + 1])) cells.join(r * cols + c, (r + 1) * cols + c);
    }
  }
  // Words by owning cell, in reading order (lines top to bottom, words left to right).
  std::vector<std::vector<std::vector<const Word*>>> text(rows * cols);
  std::vector<Word*> taken;
  std::size_t word_count = 0;
  for (TextLine& line : lines) {
    if (line.bottom < g.ys.front() || line.top > g.ys.back()) continue;
    // Maps a cell to its group of words from this line, so words of one line stay together even
    // when the line runs through several cells.
    std::vector<std::size_t> line_index(rows * cols, SIZE_MAX);
    for (Word& w : line.words) {
      if (w.used) continue;
      const float cx = (w.x0 + w.x1) / 2;
      const float cy = (w.top + w.bottom) / 2;
      // A word belongs where its centre lies, even if it overlaps a border. The strict limits also
      // keep interval_of within the grid.
      if (cx <= g.xs.front() || cx >= g.xs.back() || cy <= g.ys.front() || cy >= g.ys.back())
        continue;
      const std::size_t cell = cells.find(interval_of(g.ys, cy) * cols + interval_of(g.xs, cx));
      auto& cell_lines = text[cell];
      if (line_index[cell] == SIZE_MAX) {
        line_index[cell] = cell_lines.size();
        cell_lines.emplace_back();
      }
      cell_lines[line_index[cell]].push_back(&w);
      taken.push_back(&w);
      ++word_count;
    }
  }
  PageTable table;
  table.ruled = true;
  table.column_edges = g.xs;
  table.top = g.ys.front();
  table.bottom = g.ys.back();
  std::size_t filled = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    Row row(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t i = r * cols + c;
      // A cell merged into another stays an empty string, so each row keeps one entry per column.
      if (cells.find(i) != i) continue;
      std::string cell;
      for (const auto& words : text[i]) {
        if (!cell.empty()) cell += ' ';
        cell += join_words(words);
      }
      if (!cell.empty()) ++filled;
      row[c] = std::move(cell);
    }
    table.rows.push_back(std::move(row));
  }
  drop_empty(table.rows, table.column_edges);
  for (std::size_t i = 1; i + 1 < table.column_edges.size(); ++i) {
    table.gutters.emplace_back(table.column_edges[i], table.column_edges[i]);
  }
  // Sizes are taken after empty rows and columns have gone; filled is unaffected, since those held
  // no text. At least three filled cells also keeps the division below from being by zero.
  if (table.rows.size() < 2 || table.rows.front().size() < 2 || filled < 3) return std::nullopt;
  // A plot's axes and grid lines hold a few labels scattered over many empty cells; a table
  // has at least two rows of two cells or more (a header and a row of data).
  if (filled * 10 < table.rows.size() * table.rows.front().size() * 4) return std::nullopt;
  const auto full_rows = std::count_if(table.rows.begin(), table.rows.end(), [](const Row& row) {
    return std::count_if(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }) >=
           2;
  });
  if (full_rows < 2) return std::nullopt;
  if (static_cast<double>(word_count) / static_cast<double>(filled) > k_max_words_per_cell) {
    return std::nullopt;
  }
  // Words are marked only once the grid has been accepted, so a rejected one leaves its text for
  // the searches that follow.
  for (Word* w : taken) w->used = true;
  return table;
}

}  // namespace

std::vector<Rule> merge_rules(std::vector<Rule> rules) {
  // Horizontal rules by y then x; vertical ones by x then y; pieces on one line that meet join.
  std::vector<Rule> out;
  for (const bool horizontal : {true, false}) {
    std::vector<Rule> group;
    for (const Rule& r : rules) {
      if (r.horizontal() == horizontal) group.push_back(r);
    }
    const auto pos = [&](const Rule& r) { return horizontal ? r.y0 : r.x0; };
    const auto lo = [&](const Rule& r) { return horizontal ? r.x0 : r.y0; };
    const auto hi = [&](const Rule& r) { return horizontal ? r.x1 : r.y1; };
    std::sort(group.begin(), group.end(),
              [&](const Rule& a, const Rule& b) { return pos(a) < pos(b); });
    std::size_t i = 0;
    while (i < group.size()) {
      // Neighbours at most 1 apart form one line, each compared with the one before: y 100, 100.8
      // and 101.6 all end up at their mean, 100.8.
      std::size_t j = i;
      while (j + 1 < group.size() && pos(group[j + 1]) - pos(group[j]) <= 1.0f) ++j;
      std::vector<Rule> line(group.begin() + static_cast<long>(i),
                             group.begin() + static_cast<long>(j) + 1);
      float p = 0;
      for (const Rule& r : line) p += pos(r);
      p /= static_cast<float>(line.size());
      std::sort(line.begin(), line.end(),
                [&](const Rule& a, const Rule& b) { return lo(a) < lo(b); });
      float a = lo(line.front());
      float b = hi(line.front());
      // Both coordinates across the line get the same p, because horizontal() tests for exact
      // equality.
      const auto emit = [&] { out.push_back(horizontal ? Rule{a, p, b, p} : Rule{p, a, p, b}); };
      for (std::size_t k = 1; k < line.size(); ++k) {
        // Pieces 10 to 50 and 51.5 to 90 join, as 51.5 is within 2 of 50; one starting at 55 would
        // open a new rule. The maximum keeps a short piece inside a longer one from cutting it
        // back.
        if (lo(line[k]) <= b + k_join_gap) {
          b = std::max(b, hi(line[k]));
        } else {
          emit();
          a = lo(line[k]);
          b = hi(line[k]);
        }
      }
      emit();
      i = j + 1;
    }
  }
  return out;
}

std::vector<PageTable> find_ruled_tables(const std::vector<Rule>& rules,
                                         std::vector<TextLine>& lines) {
  std::vector<PageTable> tables;
  // The limit also bounds the pairwise pass in grids_of.
  if (rules.size() > 4000) return tables;  // a drawing, not a table
  for (const Grid& g : grids_of(rules)) {
    if (auto table = table_of(g, lines)) tables.push_back(std::move(*table));
  }
  return tables;
}

}  // namespace orvane::tables
