#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "engine/images/raster.h"

namespace orvane::images {
namespace {

// Rows and columns looked at: enough to judge, and the cost stays small for a large scan.
constexpr int k_sample_rows = 384;
constexpr int k_sample_columns = 1024;
// Neighbours differing by no more than this (in any component) are one step of a gradient, of
// grain or of a photograph's texture; graphics change by nothing or by a sharp edge.
constexpr int k_small_step = 10;
// Continuous-tone: many colours, and many small steps between neighbours. Graphics: few colours
// or mostly flat, with the changes at edges.
constexpr std::size_t k_few_grey_levels = 32;
constexpr std::size_t k_few_colours = 256;
constexpr double k_min_small_steps = 0.2;
constexpr double k_max_flat = 0.7;

}  // namespace

bool looks_continuous(const RasterView& raster) {
  const int n = raster.components;
  if (raster.width < 2 || raster.height < 1) return false;
  const int row_step = std::max(1, raster.height / k_sample_rows);
  const int column_step = std::max(1, raster.width / k_sample_columns);
  const std::size_t few = n == 1 ? k_few_grey_levels : k_few_colours;
  std::unordered_set<std::uint32_t> colours;
  std::size_t pairs = 0;
  std::size_t flat = 0;
  std::size_t small = 0;
  const auto pixel = [&](const std::uint8_t* p) {
    std::uint32_t value = 0;
    for (int c = 0; c < n; ++c) value = value << 8 | p[c];
    return value;
  };
  for (int y = 0; y < raster.height; y += row_step) {
    const std::uint8_t* row = raster.samples + static_cast<std::size_t>(y) * raster.stride;
    for (int x = 0; x + 1 < raster.width; x += column_step) {
      const std::uint8_t* a = row + static_cast<std::size_t>(x) * n;
      const std::uint8_t* b = a + n;
      int step = 0;
      for (int c = 0; c < n; ++c) step = std::max(step, std::abs(a[c] - b[c]));
      ++pairs;
      if (step == 0) {
        ++flat;
      } else if (step <= k_small_step) {
        ++small;
      }
      if (colours.size() <= few) colours.insert(pixel(a));
    }
  }
  if (pairs == 0 || colours.size() <= few) return false;
  const auto share = [&](std::size_t count) {
    return static_cast<double>(count) / static_cast<double>(pairs);
  };
  return share(small) >= k_min_small_steps && share(flat) < k_max_flat;
}

}  // namespace orvane::images
