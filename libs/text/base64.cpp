#include "text/text.h"

namespace orvane::text {

std::string base64(std::string_view bytes) {
  static constexpr char k_digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(k_digits[value >> 18 & 63]);
    out.push_back(k_digits[value >> 12 & 63]);
    out.push_back(k_digits[value >> 6 & 63]);
    out.push_back(k_digits[value & 63]);
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const unsigned value = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0u);
    out.push_back(k_digits[value >> 18 & 63]);
    out.push_back(k_digits[value >> 12 & 63]);
    out.push_back(left == 2 ? k_digits[value >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace orvane::text
