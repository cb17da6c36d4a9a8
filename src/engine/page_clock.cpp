#include "engine/page_clock.h"

#include <system_error>

#include "engine/engine_limits.h"
#include "platform/platform.h"

namespace orvane {

PageClock::PageClock(int workers) : slots_(static_cast<std::size_t>(workers)) {
  try {
    watcher_ = std::jthread([this] {
      platform::name_this_thread("page clock");  // a timer, not engine work
      watch();
    });
  } catch (const std::system_error&) {
    // Without a watcher thread pages are not timed: still correct for real documents.
  }
}

PageClock::~PageClock() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void PageClock::start(int worker, fz_cookie* cookie) {
  const std::lock_guard lock(mutex_);
  slots_[static_cast<std::size_t>(worker)] = {
      cookie, std::chrono::steady_clock::now() + limits::k_max_page_time};
}

bool PageClock::stop(int worker) {
  const std::lock_guard lock(mutex_);
  const bool late = slots_[static_cast<std::size_t>(worker)].late;
  slots_[static_cast<std::size_t>(worker)] = {};
  return late;
}

// A flag under the mutex, not a stop token: waiting on a stop token goes through atomic waits, and
// the C++ runtime of mingw-w64's GCC 12 (no futex) can lose their wake-up; the watcher then never
// ends and neither does the operation (seen under wine, about one run in thirty).
void PageClock::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) {
      if (slot.cookie != nullptr && !slot.late && now >= slot.deadline) {
        slot.cookie->abort = 1;
        slot.late = true;
      }
    }
    wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; });
  }
}
}  // namespace orvane
