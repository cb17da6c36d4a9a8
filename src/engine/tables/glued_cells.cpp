#include "engine/tables/glued_cells.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::tables {

void split_glued_cells(std::vector<TextLine>& lines) {
  std::vector<float> starts;
  for (const TextLine& line : lines) {
    for (const Word& w : line.words) {
      if (!w.used) starts.push_back(w.x0);
    }
  }
  std::sort(starts.begin(), starts.end());
  std::vector<float> aligned;
  for (std::size_t i = 0; i < starts.size();) {
    std::size_t j = i;
    while (j < starts.size() && starts[j] - starts[i] <= 0.3f) ++j;
    if (j - i >= 5) aligned.push_back(starts[i]);
    i = j;
  }
  if (aligned.empty()) return;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (TextLine& line : lines) {
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      Word& w = line.words[i];
      if (w.used) continue;
      for (const auto& [x, offset] : w.starts) {
        const bool at_column = std::any_of(aligned.begin(), aligned.end(),
                                           [&](float a) { return std::fabs(a - x) <= 0.3f; });
        if (!at_column || !is_letter(w.text[offset - 1]) || !is_digit(w.text[offset])) continue;
        Word right = w;
        right.text = w.text.substr(offset);
        right.x0 = x + 0.75f;
        right.starts.clear();
        for (const auto& [sx, so] : w.starts) {
          if (so > offset) right.starts.emplace_back(sx, so - offset);
        }
        w.text.resize(offset);
        w.x1 = x - 0.75f;
        std::erase_if(w.starts, [&](const auto& s) { return s.second >= offset; });
        line.words.insert(line.words.begin() + static_cast<long>(i) + 1, std::move(right));
        break;
      }
    }
  }
}

}  // namespace orvane::tables
