// Reporting progress to the caller's sink from one or several worker threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/engine.h"

namespace orvane {

// Counts finished units and tells the sink (when there is one), one call at a time.
class ProgressCounter {
 public:
  ProgressCounter(ProgressSink* sink, std::uint64_t total) : sink_(sink), total_(total) {}

  // Tells the sink where the work starts: 0 of the total.
  void start() { advance(0); }

  void advance(std::uint64_t units = 1) {
    if (sink_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    done_ = done_ + units < total_ ? done_ + units : total_;
    sink_->progress(done_, total_);
  }

 private:
  ProgressSink* sink_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::mutex mutex_;
};

}  // namespace orvane
