// The time bound on reading one page, for the operations that run page content through MuPDF on
// one or several workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine_limits.h"
#include "engine/mupdf/context.h"
#include "platform/platform.h"

namespace orvane {

// Aborts the page run of a worker that has used more than the bound of processor time on it (a
// worker that waits for a processor on a busy machine is not charged for the wait), and every
// page run once `cancel` (when given) is set: one watcher thread for the operation, checking the
// workers a few times a second.
class PageClock {
 public:
  static constexpr int k_workers = 2;

  // A clock for workers 0 to `workers` - 1 that allows each page run `limit`.
  explicit PageClock(int workers = k_workers, const std::atomic<bool>* cancel = nullptr,
                     std::chrono::nanoseconds limit = limits::k_max_page_time);
  PageClock(const PageClock&) = delete;
  PageClock& operator=(const PageClock&) = delete;
  ~PageClock();

  // Worker `worker` starts a page run that `cookie` can abort, on the thread that runs it.
  void start(int worker, fz_cookie* cookie);
  // The run has ended: true when it was aborted for its time.
  [[nodiscard]] bool stop(int worker);
  // Aborts the run worker `worker` has started, if any (it is not late).
  void abort(int worker);
  // Whether the work was cancelled.
  [[nodiscard]] bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

 private:
  struct Slot {
    fz_cookie* cookie = nullptr;
    platform::ThreadTime thread;
    std::chrono::nanoseconds used_at_start{};
    // Where the thread's processor time cannot be read: the time on the wall.
    std::chrono::steady_clock::time_point deadline{};
    bool late = false;
  };

  void watch();

  const std::atomic<bool>* cancel_;
  std::chrono::nanoseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Slot> slots_;
  std::jthread watcher_;  // last: it stops before the rest is destroyed
};

}  // namespace orvane
