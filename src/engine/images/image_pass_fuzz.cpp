// Fuzz target: compress's image pass on raw image bytes with a dictionary. The first bytes choose
// the image's size, bits, colour space, filter and the pass's resolution and quality; the rest is
// the stream's data (repeated to fill the image: the pass takes up only large images), drawn on a
// page at a size that makes it worth resampling. Every new stream
// must be an image of its own size: no larger than the old one, a whole JPEG, or Flate data that
// inflates to its rows exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/deflate.h"
#include "engine/images/image_pass.h"

namespace {

constexpr const char* k_spaces[] = {
    "/DeviceGray",       "/DeviceRGB",
    "/DeviceCMYK",       "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]",
    "[/ICCBased 6 0 R]", "/CalRGB"};
// The stream's filters: the data is encoded for the first two and given as it is to the others.
constexpr const char* k_filters[] = {"/Filter /FlateDecode",
                                     "/Filter /ASCIIHexDecode",
                                     "",
                                     "/Filter /DCTDecode",
                                     "/Filter /RunLengthDecode",
                                     "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                                     "/Columns 8 >>"};
constexpr int k_bits[] = {1, 2, 4, 8, 16};

std::string image_pdf(const std::uint8_t* data, std::size_t size) {
  // From 64 to 1,084 pixels a side: the pass leaves images of fewer than 65,536 pixels alone.
  const int width = 64 + data[0] * 4;
  const int height = 64 + data[1] * 4;
  const char* space = k_spaces[data[2] % std::size(k_spaces)];
  const std::size_t filter_index = data[3] % std::size(k_filters);
  const char* filter = k_filters[filter_index];
  const int bits = k_bits[data[4] % std::size(k_bits)];
  const bool mask = (data[4] & 0x80) != 0;
  // The bytes repeated to the size of the image's samples (at least 16 KiB: smaller streams stay
  // as they are), then encoded for the filter.
  std::string samples(reinterpret_cast<const char*>(data) + 6, size - 6);
  const std::size_t row_bytes =
      (static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(bits) + 7) / 8;
  const std::size_t raw =
      std::max<std::size_t>(16 << 10, row_bytes * static_cast<std::size_t>(height));
  while (!samples.empty() && samples.size() < raw)
    samples.append(samples, 0, std::min(samples.size(), raw - samples.size()));
  if (filter_index == 0) {
    orvane::ZlibCodec codec(1);
    samples = codec.compress(samples, samples.size() + 1024).value_or(samples);
  } else if (filter_index == 1) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(samples.size() * 2 + 1);
    for (const unsigned char c : samples) {
      hex += k_digits[c >> 4];
      hex += k_digits[c & 15];
    }
    samples = hex + ">";
  }

  std::string pdf = "%PDF-1.7\n";
  std::size_t offsets[8] = {};
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
         "<< /XObject << /Im 5 0 R >> >> >>");
  // Drawn an inch or less wide: 64 pixels are then above the resolutions the pass aims at.
  const std::string content = "q 20 0 0 20 10 10 cm /Im Do Q";
  object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "\nendstream");
  object(5, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                std::to_string(height) + " /BitsPerComponent " + std::to_string(bits) +
                " /ColorSpace " + space + " " + filter + (mask ? " /SMask 7 0 R" : "") +
                " /Length " + std::to_string(samples.size()) + " >>\nstream\n" + samples +
                "\nendstream");
  const std::string icc = samples.substr(0, 128);
  object(6,
         "<< /N 3 /Length " + std::to_string(icc.size()) + " >>\nstream\n" + icc + "\nendstream");
  const std::string alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                          '\x80');
  object(7, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                std::to_string(height) + " /BitsPerComponent 8 /ColorSpace /DeviceGray /Length " +
                std::to_string(alpha.size()) + " >>\nstream\n" + alpha + "\nendstream");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 8\n0000000000 65535 f \n";
  for (int i = 1; i < 8; ++i) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[i]);
    pdf += row;
  }
  pdf += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

[[noreturn]] void fail(const orvane::images::NewImageStream& stream, const char* what) {
  std::fprintf(stderr, "new stream for object %d (%dx%d, was %dx%d, %d components): %s\n",
               stream.object, stream.width, stream.height, stream.old_width, stream.old_height,
               stream.components, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::string pdf = image_pdf(data, size);
  const orvane::images::ImageSettings settings{10 + data[5] % 200, 1 + data[5] % 100};
  const auto pass = orvane::images::shrink_images({pdf, {}}, "", settings);
  orvane::ZlibCodec codec(1);
  for (const auto& stream : pass.streams) {
    if (stream.width < 1 || stream.height < 1 || stream.width > stream.old_width ||
        stream.height > stream.old_height) {
      fail(stream, "its size");
    }
    const std::string_view bytes = stream.data;
    if (stream.encoding == orvane::images::Encoding::ccitt_g4) {
      // Made only when it decodes back to the image's own bits.
      if (bytes.empty()) fail(stream, "no CCITT data");
    } else if (stream.encoding == orvane::images::Encoding::jpeg) {
      if (bytes.size() < 4 || bytes.substr(0, 2) != "\xFF\xD8" ||
          bytes.substr(bytes.size() - 2) != "\xFF\xD9") {
        fail(stream, "not a whole JPEG");
      }
    } else {
      const std::size_t rows = static_cast<std::size_t>(stream.height) *
                               (1 + static_cast<std::size_t>(stream.width) *
                                        static_cast<std::size_t>(stream.components));
      const auto inflated = codec.decompress(bytes, rows + 1);
      if (!inflated || inflated->size() != rows) fail(stream, "Flate data of another size");
    }
  }
  return 0;
}
