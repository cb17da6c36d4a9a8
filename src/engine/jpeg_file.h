// JPEG files made from pixels, through libjpeg.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace orvane {

// How a JPEG file is coded: baseline (quickest to make, as a page image wants), or progressive
// with optimised Huffman tables (a few percent shorter, for images stored in a PDF).
enum class JpegCoding { baseline, progressive };

// A JPEG file of `width` x `height` pixels of 1 (gray) or 3 (RGB) 8-bit components, rows
// `stride` bytes apart, at `quality` (1..100). The error is libjpeg's message.
[[nodiscard]] std::expected<std::string, std::string> encode_jpeg(
    const unsigned char* pixels, int width, int height, std::size_t stride, int components,
    int quality, JpegCoding coding = JpegCoding::baseline);

}  // namespace orvane
