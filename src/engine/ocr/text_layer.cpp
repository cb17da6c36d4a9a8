#include "engine/ocr/text_layer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace orvane::ocr {
namespace {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  std::array<char, 32> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::fixed, 3);
  if (error != std::errc()) {
    out += '0';
    return;
  }
  std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out += text;
  out += ' ';
}

// Code points of UTF-8 `text`; what is not a character of the Basic Multilingual Plane (or not
// valid) is U+FFFD, since the layer's codes are two bytes.
std::vector<char16_t> code_units(std::string_view text) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    char32_t code = length == 1 ? lead : lead & (0x3f >> (length - 1));
    bool valid = lead < 0x80 || (lead >= 0xc2 && lead <= 0xf4);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += valid ? length : 1;
    if (!valid || code > 0xffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd;
    if (code < 0x20) continue;
    units.push_back(static_cast<char16_t>(code));
  }
  return units;
}

void append_hex(std::string& out, const std::vector<char16_t>& units) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  out += '<';
  for (const char16_t unit : units) {
    for (int shift = 12; shift >= 0; shift -= 4) out += k_hex[(unit >> shift) & 0xf];
  }
  out += '>';
}

struct Vector {
  double x;
  double y;
};

// The matrix's entries in double precision, for the sums below.
struct Affine {
  double a, b, c, d, e, f;
  explicit Affine(fz_matrix m) : a(m.a), b(m.b), c(m.c), d(m.d), e(m.e), f(m.f) {}
};

Vector linear(fz_matrix matrix, Vector v) {
  const Affine m(matrix);
  return {v.x * m.a + v.y * m.c, v.x * m.b + v.y * m.d};
}
Vector point(fz_matrix matrix, Vector p) {
  const Affine m(matrix);
  return {p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f};
}

// A line's em: its height without the rise of its slope.
double line_em(const Line& line) {
  const double dx = line.baseline_x2 - line.baseline_x1;
  const double slope =
      std::fabs(dx) >= 1 ? static_cast<double>(line.baseline_y2 - line.baseline_y1) / dx : 0;
  return std::max(4.0, static_cast<double>(line.box.bottom - line.box.top) -
                           std::fabs(slope) * (line.box.right - line.box.left));
}

// The em of every line: the median of its paragraph's lines. Text extractors put lines of one
// size together into a paragraph (and join a word hyphenated over two of them); lines that each
// had their own measured height would fall apart into paragraphs of one line.
std::vector<double> paragraph_ems(const std::vector<Line>& lines) {
  std::vector<double> ems(lines.size());
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = start + 1;
    while (end < lines.size() && !lines[end].starts_block) ++end;
    std::vector<double> sizes;
    for (std::size_t i = start; i < end; ++i) sizes.push_back(line_em(lines[i]));
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                     sizes.end());
    std::fill(ems.begin() + static_cast<std::ptrdiff_t>(start),
              ems.begin() + static_cast<std::ptrdiff_t>(end), sizes[sizes.size() / 2]);
    start = end;
  }
  return ems;
}

}  // namespace

std::string text_layer_content(const PageWords& page, fz_matrix to_user, std::string_view font) {
  if (page.lines.empty()) return {};
  std::string out = "Q\nBT\n3 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n/";
  out += font;
  out += " 1 Tf\n";
  const std::vector<double> ems = paragraph_ems(page.lines);
  for (std::size_t n = 0; n < page.lines.size(); ++n) {
    const Line& line = page.lines[n];
    // The base line's direction in the image (y downwards), and the direction up from it.
    double dx = line.baseline_x2 - line.baseline_x1;
    double dy = line.baseline_y2 - line.baseline_y1;
    double length = std::hypot(dx, dy);
    if (length < 1 || std::fabs(dy) > std::fabs(dx)) {
      dx = 1;
      dy = 0;
      length = 1;
    }
    const Vector along{dx / length, dy / length};
    const Vector up{along.y, -along.x};
    const double slope = along.y / along.x;
    auto baseline_at = [&](double x) { return line.baseline_y1 + slope * (x - line.baseline_x1); };
    const double em = ems[n];

    const Vector origin{static_cast<double>(line.words.front().box.left),
                        baseline_at(line.words.front().box.left)};
    const Vector u = linear(to_user, {along.x * em, along.y * em});
    const Vector v = linear(to_user, {up.x * em, up.y * em});
    const Vector o = point(to_user, origin);
    append_number(out, u.x);
    append_number(out, u.y);
    append_number(out, v.x);
    append_number(out, v.y);
    append_number(out, o.x);
    append_number(out, o.y);
    out += "Tm\n";
    double at = origin.x;  // where the previous word started, in pixels across
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      const Word& word = line.words[i];
      const bool last = i + 1 == line.words.size();
      std::vector<char16_t> units = code_units(word.text);
      if (units.empty()) continue;
      if (!last) units.push_back(u' ');
      // The word and the space after it reach the next word's start.
      const double end = last ? word.box.right : line.words[i + 1].box.left;
      const double width = std::max(1.0, (end - word.box.left) / along.x);
      const double natural = static_cast<double>(units.size()) * k_advance * em;
      if (word.box.left != at || i == 0) {
        if (i != 0) {
          append_number(out, (word.box.left - at) / along.x / em);
          out += "0 Td ";
        }
        at = word.box.left;
      }
      append_number(out, 100 * width / natural);
      out += "Tz ";
      append_hex(out, units);
      out += " Tj\n";
    }
  }
  out += "ET\n";
  return out;
}

}  // namespace orvane::ocr
