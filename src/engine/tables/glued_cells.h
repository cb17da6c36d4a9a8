// Cells printed with no space between them, told apart.
#pragma once

#include <vector>

#include "engine/tables/text_lines.h"

namespace orvane::tables {

// Columns printed with no space at all between them (a spreadsheet's columns sized to their
// widest text): where many lines start a word at one x, a word of another line that has a letter
// just before that x and a digit just after it is two cells. The halves are pulled apart a little
// so that the strip between the columns shows.
void split_glued_cells(std::vector<TextLine>& lines);

}  // namespace orvane::tables
