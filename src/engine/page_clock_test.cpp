#include "engine/page_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The flag as the watcher writes it, from another thread.
int flag(const fz_cookie& cookie) {
  return __atomic_load_n(&cookie.abort, __ATOMIC_RELAXED);
}

// A page run is charged the processor time of its own thread: one that waits (as a worker on a
// busy machine waits for a processor) is not aborted however long it takes on the wall, one that
// computes is.
TEST(PageClock, ChargesTheRunsOwnProcessorTime) {
  PageClock clock(2, nullptr, 300ms);
  fz_cookie waiting{};
  fz_cookie busy{};
  bool waiting_late = true;
  bool busy_late = false;
  std::thread waiter([&] {
    clock.start(0, &waiting);
    std::this_thread::sleep_for(900ms);
    waiting_late = clock.stop(0);
  });
  std::thread spinner([&] {
    clock.start(1, &busy);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && flag(busy) == 0) {
    }
    busy_late = clock.stop(1);
  });
  waiter.join();
  spinner.join();
  EXPECT_FALSE(waiting_late);
  EXPECT_EQ(flag(waiting), 0);
  EXPECT_TRUE(busy_late);
  EXPECT_EQ(flag(busy), 1);
}

// Cancelling aborts the runs going on and those started after it; they are not late.
TEST(PageClock, CancellingAbortsEveryRun) {
  std::atomic<bool> cancel = false;
  PageClock clock(1, &cancel);
  fz_cookie running{};
  clock.start(0, &running);
  cancel = true;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until && flag(running) == 0) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(flag(running), 1);
  EXPECT_FALSE(clock.stop(0));
  EXPECT_TRUE(clock.cancelled());
  fz_cookie next{};
  clock.start(0, &next);
  EXPECT_EQ(flag(next), 1);
  EXPECT_FALSE(clock.stop(0));
}

}  // namespace
}  // namespace orvane
