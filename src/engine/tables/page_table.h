// A table as found on one page: rows of cell texts and where its columns lie.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::tables {

using Row = std::vector<std::string>;

struct PageTable {
  std::vector<Row> rows;            // every row has one text per column ("" for a blank cell)
  std::vector<float> column_edges;  // columns + 1 x positions, left to right
  // The empty strips between neighbouring columns (columns - 1 of them): a rule is a strip of
  // no width; between aligned text, the strip that every line leaves blank.
  std::vector<std::pair<float, float>> gutters;
  float top = 0, bottom = 0;
  bool ruled = false;
};

}  // namespace orvane::tables
