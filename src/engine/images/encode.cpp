// JPEG through libjpeg(-turbo)'s classic API and Flate with PNG predictors through libdeflate.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "engine/deflate.h"
#include "engine/images/raster.h"

namespace orvane::images {
namespace {

// libjpeg reports a failure through error_exit, which must not return: it jumps back here.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void jpeg_failed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1);
}

void jpeg_silent(j_common_ptr /*info*/, int /*level*/) {}

// The C side of the encoder: no C++ object lives across the jump. Returns the malloc'ed stream
// in `out` and its size, or false.
bool encode_c(const std::uint8_t* samples, int width, int height, int components, int quality,
              unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_failed;
  error.manager.emit_message = jpeg_silent;
  *out = nullptr;
  *size = 0;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_compress(&info);
    std::free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.optimize_coding = TRUE;
  // Progressive scans code the same picture a few percent shorter; every PDF reader takes them.
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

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
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (!encode_c(raster.samples.data(), raster.width, raster.height, raster.components, quality,
                &out, &size))
    return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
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
