// JPEG through libjpeg(-turbo) (engine/jpeg_file) and Flate with PNG predictors through
// libdeflate.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/deflate.h"
#include "engine/images/raster.h"
#include "engine/jpeg_file.h"

namespace orvane::images {
namespace {

// Libdeflate's level for image data: near-optimal, where images are most of a file's bytes.
constexpr int k_flate_level = 10;

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<std::string> jpeg_encoded(const Raster& raster, int quality) {
  if (raster.components != 1 && raster.components != 3) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(raster.width) * raster.components;
  auto bytes = encode_jpeg(raster.samples.data(), raster.width, raster.height, stride,
                           raster.components, quality, JpegCoding::progressive);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> flate_encoded(const Raster& raster, std::size_t limit) {
  const int n = raster.components;
  const std::size_t stride = static_cast<std::size_t>(raster.width) * n;
  std::string filtered;
  filtered.resize((stride + 1) * static_cast<std::size_t>(raster.height));
  std::vector<std::uint8_t> zero(stride, 0);
  std::vector<std::uint8_t> candidate(stride);
  for (int y = 0; y < raster.height; ++y) {
    const std::uint8_t* row = raster.samples.data() + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* above = y == 0 ? zero.data() : row - stride;
    char* target = filtered.data() + static_cast<std::size_t>(y) * (stride + 1);
    // PNG's usual choice of filter: the one whose output, read as signed bytes, sums smallest.
    std::uint64_t best_sum = UINT64_MAX;
    for (int type = 0; type <= 4; ++type) {
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        const int left = i >= static_cast<std::size_t>(n) ? row[i - n] : 0;
        const int up = above[i];
        const int corner = i >= static_cast<std::size_t>(n) ? above[i - n] : 0;
        int predicted = 0;
        switch (type) {
          case 1:
            predicted = left;
            break;
          case 2:
            predicted = up;
            break;
          case 3:
            predicted = (left + up) / 2;
            break;
          case 4:
            predicted = paeth(left, up, corner);
            break;
          default:
            break;
        }
        const auto value = static_cast<std::uint8_t>(row[i] - predicted);
        candidate[i] = value;
        sum += value < 128 ? value : 256 - value;
      }
      if (sum < best_sum) {
        best_sum = sum;
        target[0] = static_cast<char>(type);
        std::memcpy(target + 1, candidate.data(), stride);
      }
    }
  }
  ZlibCodec codec(k_flate_level);
  return codec.compress(filtered, limit > 0 ? limit - 1 : 0);
}

}  // namespace orvane::images
