// JPEG files made from pixels, through libjpeg.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace orvane {

// A baseline JPEG file of `width` x `height` pixels of 1 (gray) or 3 (RGB) 8-bit components,
// rows `stride` bytes apart, at `quality` (1..100). The error is libjpeg's message.
[[nodiscard]] std::expected<std::string, std::string> encode_jpeg(const unsigned char* pixels,
                                                                  int width, int height,
                                                                  std::size_t stride,
                                                                  int components, int quality);

}  // namespace orvane
