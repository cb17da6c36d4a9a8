#include "engine/page_clock.h"

#include <system_error>

#include "platform/platform.h"

namespace orvane {
namespace {

// The page's thread reads the flag while the run goes on.
void abort_run(fz_cookie* cookie) {
  __atomic_store_n(&cookie->abort, 1, __ATOMIC_RELAXED);
}

}  // namespace

PageClock::PageClock(int workers, const std::atomic<bool>* cancel, std::chrono::nanoseconds limit)
    : cancel_(cancel), limit_(limit), slots_(static_cast<std::size_t>(workers)) {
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
  platform::ThreadTime thread = platform::ThreadTime::of_this_thread();
  const auto used = thread.used();
  const std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<std::size_t>(worker)];
  slot.cookie = cookie;
  slot.used_at_start = used.value_or(std::chrono::nanoseconds{});
  slot.thread = used ? std::move(thread) : platform::ThreadTime{};
  slot.deadline = std::chrono::steady_clock::now() + limit_;
  slot.late = false;
  if (cancelled()) abort_run(cookie);
}

bool PageClock::stop(int worker) {
  const std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<std::size_t>(worker)];
  const bool late = slot.late;
  slot.cookie = nullptr;
  slot.thread = platform::ThreadTime{};
  slot.late = false;
  return late;
}

void PageClock::abort(int worker) {
  const std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<std::size_t>(worker)];
  if (slot.cookie != nullptr) abort_run(slot.cookie);
}

// A flag under the mutex, not a stop token: waiting on a stop token goes through atomic waits, and
// the C++ runtime of mingw-w64's GCC 12 (no futex) can lose their wake-up; the watcher then never
// ends and neither does the operation (seen under wine, about one run in thirty).
void PageClock::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const bool cancel = cancelled();
    const auto now = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) {
      if (slot.cookie == nullptr || slot.late) continue;
      if (cancel) {
        abort_run(slot.cookie);
        continue;
      }
      const auto used = slot.thread.used();
      if (used ? *used - slot.used_at_start >= limit_ : now >= slot.deadline) {
        abort_run(slot.cookie);
        slot.late = true;
      }
    }
    wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; });
  }
}
}  // namespace orvane
