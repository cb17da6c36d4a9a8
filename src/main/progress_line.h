// Progress of a long command on one line of standard error that is rewritten in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace orvane::cli {

// "⏳ Splitting 37/120 pages (30%)": the activity, the units done of the total, the percentage.
[[nodiscard]] std::string render_progress(std::string_view activity, std::uint64_t done,
                                          std::uint64_t total, std::string_view unit);

// A sink that rewrites one terminal line: a carriage return, the progress text, and an erase to
// the end of the line, at most every 100 ms and whenever the percentage changes. finish() (or
// the destructor) erases the line, so the report that follows starts on a clean line. Meant only
// for a standard error that is a terminal.
class TerminalProgress final : public ProgressSink {
 public:
  TerminalProgress(std::string activity, std::string unit,
                   std::function<void(std::string_view)> write);
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void progress(std::uint64_t done, std::uint64_t total) override;
  void finish();

 private:
  std::string activity_;
  std::string unit_;
  std::function<void(std::string_view)> write_;
  std::chrono::steady_clock::time_point last_{};
  int last_percent_ = -1;
  bool shown_ = false;
};

}  // namespace orvane::cli
