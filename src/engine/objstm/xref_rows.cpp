#include "engine/objstm/xref_rows.h"

#include <algorithm>

#include "engine/deflate.h"

namespace orvane {
namespace {

void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int width_of(std::uint64_t value) {
  int bytes = 1;
  while (value > 0xFF) {
    value >>= 8;
    ++bytes;
  }
  return bytes;
}

std::string XRefRows::predicted(int w1, int w2) const {
  const std::size_t columns = static_cast<std::size_t>(1 + w1 + w2);
  std::string rows;
  rows.reserve(type.size() * (columns + 1));
  std::string previous(columns, '\0');
  std::string row;
  for (std::size_t i = 0; i < type.size(); ++i) {
    row.clear();
    row.push_back(static_cast<char>(type[i]));
    put_big_endian(row, field1[i], w1);
    put_big_endian(row, field2[i], w2);
    rows.push_back('\x02');
    for (std::size_t c = 0; c < columns; ++c) {
      rows.push_back(static_cast<char>(static_cast<unsigned char>(row[c]) -
                                       static_cast<unsigned char>(previous[c])));
    }
    previous.swap(row);
  }
  return rows;
}

void XRefTable::set(int number, std::uint8_t type, std::uint64_t field1, std::uint64_t field2) {
  const auto at = static_cast<std::size_t>(number);
  if (at >= rows_.type.size()) {
    rows_.type.resize(at + 1, 0);
    rows_.field1.resize(at + 1, 0);
    rows_.field2.resize(at + 1, 0);
  }
  rows_.type[at] = type;
  rows_.field1[at] = field1;
  rows_.field2[at] = field2;
}

int XRefTable::width1() const {
  return width_of(*std::max_element(rows_.field1.begin(), rows_.field1.end()));
}

int XRefTable::width2() const {
  return width_of(*std::max_element(rows_.field2.begin(), rows_.field2.end()));
}

std::string XRefTable::encoded(int level) const {
  ZlibCodec codec(level);
  const std::string predicted = rows_.predicted(width1(), width2());
  return codec.compress(predicted, predicted.size() + 1024).value_or(std::string());
}

}  // namespace orvane
