/*
 * Draws and erases the progress line through the write callback, so this code never touches a
 * stream itself. progress() filters and draws; finish() erases only what was drawn, which makes a
 * second call, such as the destructor's, do nothing.
 */
#include "main/progress_line.h"

#include <utility>

namespace orvane::cli {
namespace {

constexpr auto k_interval = std::chrono::milliseconds(100);
constexpr std::string_view k_erase_line = "\x1b[K";

int percent_of(std::uint64_t done, std::uint64_t total) {
  // A zero total counts as complete and avoids dividing by zero. Other values truncate: 37 of 120
  // is 30.8, shown as 30.
  if (total == 0) return 100;
  return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

}  // namespace

std::string render_progress(std::string_view activity, std::uint64_t done, std::uint64_t total,
                            std::string_view unit) {
  std::string line = "⏳ ";
  line += activity;
  line += ' ';
  line += std::to_string(done);
  line += '/';
  line += std::to_string(total);
  line += ' ';
  line += unit;
  line += " (";
  line += std::to_string(percent_of(done, total));
  line += "%)";
  return line;
}

TerminalProgress::TerminalProgress(std::string activity, std::string unit,
                                   std::function<void(std::string_view)> write)
    : activity_(std::move(activity)), unit_(std::move(unit)), write_(std::move(write)) {}

TerminalProgress::~TerminalProgress() {
  finish();
}

void TerminalProgress::progress(std::uint64_t done, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  const int percent = percent_of(done, total);
  // Skipping needs both an unchanged percentage and a recent redraw; shown_ lets the first call
  // through.
  if (shown_ && percent == last_percent_ && now - last_ < k_interval) return;
  last_ = now;
  last_percent_ = percent;
  shown_ = true;
  std::string line(1, '\r');
  line += render_progress(activity_, done, total, unit_);
  line += k_erase_line;
  write_(line);
}

void TerminalProgress::finish() {
  if (!shown_) return;
  shown_ = false;
  std::string line(1, '\r');
  line += k_erase_line;
  write_(line);
}

}  // namespace orvane::cli
