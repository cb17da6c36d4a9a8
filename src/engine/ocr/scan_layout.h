// What a scanned page's pixels show beside its text: how far it is turned, and the straight rules
// of its tables. Measured on the rendered page before Tesseract reads it.
#pragma once

#include <vector>

namespace orvane::ocr {

// How far the text lines of a scan may be turned for skew_degrees to find it.
inline constexpr double k_max_skew_degrees = 3;

// The angle in degrees, counter-clockwise as seen, by which the text lines of the 8-bit grey
// image are turned: the angle whose rows of dark pixels are sharpest, within
// ±k_max_skew_degrees in steps of 0.1; 0 for a page without dark pixels.
[[nodiscard]] double skew_degrees(const unsigned char* samples, int width, int height, int stride,
                                  double dpi);

// A straight rule in image pixels: horizontal (y0 == y1) or vertical (x0 == x1).
struct PixelRule {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// The horizontal and vertical rules of the image: dark runs at least a quarter of an inch long
// and thin, their pixels made white so that OCR does not read them as characters.
[[nodiscard]] std::vector<PixelRule> take_rules(unsigned char* samples, int width, int height,
                                                int stride, double dpi);

}  // namespace orvane::ocr
