// The time bound on reading one page (limits::k_max_page_time), for the operations that run
// page content through MuPDF on one or two workers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/mupdf/context.h"

namespace orvane {

// Aborts the text run of a page that takes longer than the bound: one watcher thread for the
// operation, checking the workers' cookies a few times a second.
class PageClock {
 public:
  static constexpr int k_workers = 2;

  PageClock();
  PageClock(const PageClock&) = delete;
  PageClock& operator=(const PageClock&) = delete;
  ~PageClock();

  // Worker `worker` (0 or 1) starts a page run that `cookie` can abort.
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
  std::array<Slot, k_workers> slots_{};
  std::jthread watcher_;  // last: it stops before the rest is destroyed
};

}  // namespace orvane
