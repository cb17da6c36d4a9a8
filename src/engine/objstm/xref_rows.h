// The rows of a cross-reference stream: for each object number a type and two fields, written
// with PNG Up prediction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// How many bytes the big-endian form of `value` takes (at least 1).
[[nodiscard]] int width_of(std::uint64_t value);

struct XRefRows {
  std::vector<std::uint8_t> type;
  std::vector<std::uint64_t> field1;
  std::vector<std::uint64_t> field2;

  explicit XRefRows(std::size_t size) : type(size, 0), field1(size, 0), field2(size, 0) {}

  // The rows with PNG Up prediction, as /Predictor 12 describes them; `columns` gets the row size.
  [[nodiscard]] std::string predicted(int w1, int w2) const;
};

// Cross-reference stream rows that grow as objects are set.
class XRefTable {
 public:
  void set(int number, std::uint8_t type, std::uint64_t field1, std::uint64_t field2);
  [[nodiscard]] std::size_t size() const { return rows_.type.size(); }
  [[nodiscard]] int width1() const;
  [[nodiscard]] int width2() const;
  // The rows, predicted and deflated; empty when deflating failed.
  [[nodiscard]] std::string encoded(int level) const;

 private:
  XRefRows rows_{0};
};

}  // namespace orvane
