// A monotonic stopwatch for the operations' elapsed times.
#pragma once

#include <chrono>

namespace orvane {

// Elapsed time in whole microseconds divided by 1000.0.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  [[nodiscard]] double elapsed_ms() const {
    const auto now = std::chrono::steady_clock::now();
    if (now <= start_) return 0.0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    return static_cast<double>(us) / 1000.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace orvane
