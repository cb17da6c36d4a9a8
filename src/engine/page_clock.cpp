#include "engine/page_clock.h"

#include <system_error>

#include "engine/bounds.h"

namespace orvane {

PageClock::PageClock() {
  try {
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  } catch (const std::system_error&) {
    // Without a watcher thread pages are not timed: still correct for real documents.
  }
}

PageClock::~PageClock() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    wake_.notify_all();
  }
}

void PageClock::start(int worker, fz_cookie* cookie) {
  const std::lock_guard lock(mutex_);
  slots_[worker] = {cookie, std::chrono::steady_clock::now() + limits::k_max_page_time};
}

bool PageClock::stop(int worker) {
  const std::lock_guard lock(mutex_);
  const bool late = slots_[worker].late;
  slots_[worker] = {};
  return late;
}

void PageClock::watch(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) {
      if (slot.cookie != nullptr && !slot.late && now >= slot.deadline) {
        slot.cookie->abort = 1;
        slot.late = true;
      }
    }
    wake_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
  }
}
}  // namespace orvane
