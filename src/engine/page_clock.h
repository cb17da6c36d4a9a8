// The time bound on reading one page (limits::k_max_page_time), for the operations that run
// page content through MuPDF on one or several workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/mupdf/context.h"

namespace orvane {

// Aborts the text run of a page that takes longer than the bound: one watcher thread for the
// operation, checking the workers' cookies a few times a second.
class PageClock {
 public:
  static constexpr int k_workers = 2;

  // A clock for workers 0 to `workers` - 1.
  explicit PageClock(int workers = k_workers);
  PageClock(const PageClock&) = delete;
  PageClock& operator=(const PageClock&) = delete;
  ~PageClock();

  // Worker `worker` starts a page run that `cookie` can abort.
  void start(int worker, fz_cookie* cookie);
  // The run has ended: true when it was aborted for its time.
  [[nodiscard]] bool stop(int worker);

 private:
  struct Slot {
    fz_cookie* cookie = nullptr;
    std::chrono::steady_clock::time_point deadline{};
    bool late = false;
  };

  void watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Slot> slots_;
  std::jthread watcher_;  // last: it stops before the rest is destroyed
};

}  // namespace orvane
