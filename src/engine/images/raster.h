// Decoded images as the image pass of compress works on them, and the steps it takes with them:
// averaging down to a smaller size, telling photographs from graphics, and encoding anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::images {

// 8-bit samples, rows top to bottom, `components` interleaved samples per pixel (1 or 3), no
// padding between rows.
struct Raster {
  int width = 0;
  int height = 0;
  int components = 1;
  std::vector<std::uint8_t> samples;
};

// Samples held elsewhere (a decoder's buffer), `stride` bytes from one row to the next.
struct RasterView {
  const std::uint8_t* samples = nullptr;
  int width = 0;
  int height = 0;
  int components = 1;
  std::size_t stride = 0;
};

[[nodiscard]] inline RasterView view_of(const Raster& raster) {
  return {raster.samples.data(), raster.width, raster.height, raster.components,
          static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.components)};
}

// `source` made `width` × `height` pixels (each at most the source's) by averaging: every new
// pixel is the mean of the source area it covers, partly covered source pixels weighed by the
// share they contribute.
[[nodiscard]] Raster average_down(const RasterView& source, int width, int height);

// `raster` (1 or 3 components) as indices into `palette`, that many bytes for each of its
// entries (at most 256): each pixel the entry nearest to it (the least sum of squared
// differences), the first in the palette of those equally near.
[[nodiscard]] Raster indexed(const Raster& raster, const std::vector<std::uint8_t>& palette);

// Whether `raster` is continuous-tone (a photograph, a scan) rather than graphics (few colours,
// large flat areas, sharp edges: a chart, a map, a screenshot), which JPEG would smear.
[[nodiscard]] bool looks_continuous(const RasterView& raster);

// `raster` as a progressive JFIF stream at `quality` (1 to 100): 4:2:0 chroma for colour.
// nullopt when libjpeg fails.
[[nodiscard]] std::optional<std::string> jpeg_encoded(const Raster& raster, int quality);

// `raster` as the zlib data of a PDF stream with /FlateDecode and PNG predictors
// (/Predictor 15, /Colors = components, /Columns = width), each row filtered the way that suits
// it; nullopt when the result would not be shorter than `limit` bytes.
[[nodiscard]] std::optional<std::string> flate_encoded(const Raster& raster, std::size_t limit);

}  // namespace orvane::images
