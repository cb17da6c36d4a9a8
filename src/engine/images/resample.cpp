#include <algorithm>
#include <cmath>

#include "engine/images/raster.h"

namespace orvane::images {
namespace {

// Which source samples along one axis make each new sample, and with what weight: new sample i
// covers [i * scale, (i + 1) * scale) of the source.
struct Span {
  int first = 0;
  std::vector<float> weights;  // for first, first + 1, ...; they add up to 1
};

std::vector<Span> spans(int from, int to) {
  std::vector<Span> result(static_cast<std::size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * scale;
    const double end = std::min<double>(from, (i + 1) * scale);
    Span& span = result[static_cast<std::size_t>(i)];
    span.first = std::min(from - 1, static_cast<int>(start));
    for (int s = span.first; s < from && s < end; ++s) {
      const double covered = std::min<double>(s + 1, end) - std::max<double>(s, start);
      if (covered > 0) span.weights.push_back(static_cast<float>(covered / (end - start)));
    }
    if (span.weights.empty()) span.weights.push_back(1.0f);
  }
  return result;
}

}  // namespace

Raster average_down(const RasterView& source, int width, int height) {
  width = std::clamp(width, 1, source.width);
  height = std::clamp(height, 1, source.height);
  const int n = source.components;
  const auto columns = spans(source.width, width);
  const auto rows = spans(source.height, height);
  Raster result{width, height, n, {}};
  result.samples.resize(static_cast<std::size_t>(width) * height * n);
  const std::size_t source_row = static_cast<std::size_t>(source.width) * n;
  std::vector<float> sum(source_row);
  for (int y = 0; y < height; ++y) {
    // The rows this new row covers, weighed, then each new pixel from the columns it covers.
    std::fill(sum.begin(), sum.end(), 0.0f);
    const Span& row = rows[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < row.weights.size(); ++k) {
      const float weight = row.weights[k];
      const std::uint8_t* line = source.samples + (row.first + k) * source.stride;
      for (std::size_t i = 0; i < source_row; ++i) sum[i] += weight * line[i];
    }
    std::uint8_t* out = result.samples.data() + static_cast<std::size_t>(y) * width * n;
    for (int x = 0; x < width; ++x) {
      const Span& column = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < n; ++c) {
        float value = 0.0f;
        for (std::size_t k = 0; k < column.weights.size(); ++k) {
          value += column.weights[k] * sum[(column.first + k) * n + c];
        }
        *out++ = static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  return result;
}

}  // namespace orvane::images
