#include "engine/ocr/scan_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace orvane::ocr {
namespace {

constexpr unsigned char k_dark = 128;
// A run goes on across gaps of this many light pixels (a scan's noise, a JPEG's ringing).
constexpr int k_gap = 2;

struct Run {
  int line;   // the row (or column) it is in
  int begin;  // first pixel along it
  int end;    // past the last
};

// Dark runs along each line of a `lines` x `length` grid, `at(line, i)` giving a pixel.
template <typename At>
std::vector<Run> long_runs(int lines, int length, int min_length, At at) {
  std::vector<Run> runs;
  for (int line = 0; line < lines; ++line) {
    int begin = -1;
    int last_dark = -1;
    for (int i = 0; i <= length; ++i) {
      const bool dark = i < length && at(line, i) < k_dark;
      if (dark) {
        if (begin < 0) begin = i;
        last_dark = i;
      } else if (begin >= 0 && i - last_dark > k_gap) {
        if (last_dark + 1 - begin >= min_length) runs.push_back({line, begin, last_dark + 1});
        begin = -1;
      }
    }
  }
  return runs;
}

struct Group {
  int first_line;
  int last_line;
  int begin;
  int end;
  std::vector<std::size_t> runs;
};

// Runs on neighbouring lines that overlap by half the shorter become one rule; thicker than
// `max_thickness`, the group is a dark shape, not a rule.
std::vector<Group> rules_of(const std::vector<Run>& runs, int max_thickness) {
  std::vector<Group> open;
  std::vector<Group> done;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    Group* joined = nullptr;
    for (Group& group : open) {
      const int overlap = std::min(group.end, run.end) - std::max(group.begin, run.begin);
      const int shorter = std::min(group.end - group.begin, run.end - run.begin);
      if (run.line <= group.last_line + 1 && overlap * 2 >= shorter) {
        joined = &group;
        break;
      }
    }
    if (joined != nullptr) {
      joined->last_line = run.line;
      joined->begin = std::min(joined->begin, run.begin);
      joined->end = std::max(joined->end, run.end);
      joined->runs.push_back(r);
    } else {
      open.push_back({run.line, run.line, run.begin, run.end, {r}});
    }
    // Groups that the coming lines can no longer reach are finished.
    for (auto it = open.begin(); it != open.end();) {
      if (it->last_line + 1 < run.line) {
        done.push_back(std::move(*it));
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Group& group : open) done.push_back(std::move(group));
  std::erase_if(done,
                [&](const Group& g) { return g.last_line - g.first_line + 1 > max_thickness; });
  return done;
}

}  // namespace

double skew_degrees(const unsigned char* samples, int width, int height, int stride, double dpi) {
  // Dark pixels of the page seen at about 75 dpi.
  const int step = std::max(1, static_cast<int>(dpi / 75));
  std::vector<std::pair<int, int>> dark;
  for (int y = 0; y + step <= height; y += step) {
    for (int x = 0; x + step <= width; x += step) {
      int sum = 0;
      for (int dy = 0; dy < step; ++dy) {
        const unsigned char* row = samples + static_cast<std::ptrdiff_t>(y + dy) * stride + x;
        for (int dx = 0; dx < step; ++dx) sum += row[dx];
      }
      if (sum < 160 * step * step) dark.emplace_back(x / step, y / step);
    }
  }
  if (dark.empty()) return 0;
  const int small_width = width / step + 1;
  const int small_height = height / step + 1;
  const int margin = static_cast<int>(
      std::ceil(small_width * std::tan(k_max_skew_degrees * std::numbers::pi / 180)));
  std::vector<std::int64_t> bins(static_cast<std::size_t>(small_height + 2 * margin + 2));
  double best_angle = 0;
  std::int64_t best_score = -1;
  const int steps = static_cast<int>(std::lround(k_max_skew_degrees * 10));
  for (int k = -steps; k <= steps; ++k) {
    const double angle = k / 10.0;
    const double slope = std::tan(angle * std::numbers::pi / 180);
    std::fill(bins.begin(), bins.end(), 0);
    // A line turned counter-clockwise rises to the right: y + x * slope stays the same along it.
    for (const auto& [x, y] : dark) {
      const auto bin = static_cast<std::size_t>(std::lround(y + x * slope) + margin);
      if (bin < bins.size()) ++bins[bin];
    }
    std::int64_t score = 0;
    for (const std::int64_t count : bins) score += count * count;
    if (score > best_score || (score == best_score && std::abs(angle) < std::abs(best_angle))) {
      best_score = score;
      best_angle = angle;
    }
  }
  return best_angle;
}

std::vector<PixelRule> take_rules(unsigned char* samples, int width, int height, int stride,
                                  double dpi) {
  const int min_length = std::max(8, static_cast<int>(dpi / 4));
  const int max_thickness = std::max(3, static_cast<int>(dpi / 40));
  const auto pixel = [&](int x, int y) -> unsigned char& {
    return samples[static_cast<std::ptrdiff_t>(y) * stride + x];
  };
  const std::vector<Run> across =
      long_runs(height, width, min_length, [&](int y, int x) { return pixel(x, y); });
  const std::vector<Run> down =
      long_runs(width, height, min_length, [&](int x, int y) { return pixel(x, y); });
  const std::vector<Group> rows = rules_of(across, max_thickness);
  const std::vector<Group> columns = rules_of(down, max_thickness);
  std::vector<PixelRule> rules;
  for (const Group& g : rows) {
    const int y = (g.first_line + g.last_line) / 2;
    rules.push_back({g.begin, y, g.end, y});
  }
  for (const Group& g : columns) {
    const int x = (g.first_line + g.last_line) / 2;
    rules.push_back({x, g.begin, x, g.end});
  }
  // White where the rules were, a pixel around them included (their grey edges).
  const auto whiten = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) pixel(x, y) = 255;
    }
  };
  for (const Group& g : rows) whiten(g.begin, g.first_line - 1, g.end, g.last_line + 2);
  for (const Group& g : columns) whiten(g.first_line - 1, g.begin, g.last_line + 2, g.end);
  return rules;
}

}  // namespace orvane::ocr
