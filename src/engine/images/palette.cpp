// Averaged pixels of a palette image mapped back to its palette. An averaged tile has thousands
// of colours, each looked up once: the entries are searched outward from the pixel's first
// component, in the order of that component, and the search stops on each side where that
// component alone is farther than the nearest entry found.
#include <algorithm>
#include <climits>
#include <numeric>
#include <unordered_map>

#include "engine/images/raster.h"

namespace orvane::images {

Raster indexed(const Raster& raster, const std::vector<std::uint8_t>& palette) {
  const int n = raster.components;
  const std::size_t count = palette.size() / static_cast<std::size_t>(n);
  Raster result{raster.width, raster.height, 1, {}};
  result.samples.resize(static_cast<std::size_t>(raster.width) * raster.height);
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return palette[a * n] < palette[b * n]; });
  std::vector<int> first(count);
  for (std::size_t k = 0; k < count; ++k) first[k] = palette[order[k] * n];

  std::unordered_map<std::uint32_t, std::uint8_t> nearest;
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const std::uint8_t* pixel = raster.samples.data() + i * n;
    std::uint32_t key = 0;
    for (int c = 0; c < n; ++c) key = key << 8 | pixel[c];
    auto [found, added] = nearest.try_emplace(key, 0);
    if (added) {
      // The least distance, and of the entries at that distance the first in the palette.
      int best = INT_MAX;
      std::size_t best_entry = 0;
      const auto consider = [&](std::size_t k) {
        const std::size_t e = order[k];
        int distance = 0;
        for (int c = 0; c < n && distance <= best; ++c) {
          const int d = pixel[c] - palette[e * n + c];
          distance += d * d;
        }
        if (distance < best || (distance == best && e < best_entry)) {
          best = distance;
          best_entry = e;
        }
      };
      const auto square = [](int d) { return d * d; };
      const int value = pixel[0];
      std::size_t up = static_cast<std::size_t>(
          std::lower_bound(first.begin(), first.end(), value) - first.begin());
      std::size_t down = up;
      bool more_up = true;
      bool more_down = true;
      while (more_up || more_down) {
        if (more_up) {
          if (up == count || square(first[up] - value) > best) {
            more_up = false;
          } else {
            consider(up++);
          }
        }
        if (more_down) {
          if (down == 0 || square(value - first[down - 1]) > best) {
            more_down = false;
          } else {
            consider(--down);
          }
        }
      }
      found->second = static_cast<std::uint8_t>(best_entry);
    }
    result.samples[i] = found->second;
  }
  return result;
}

}  // namespace orvane::images
