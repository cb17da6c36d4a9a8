#include "engine/page_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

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
    while (std::chrono::steady_clock::now() < until && busy.abort == 0) {
    }
    busy_late = clock.stop(1);
  });
  waiter.join();
  spinner.join();
  EXPECT_FALSE(waiting_late);
  EXPECT_EQ(waiting.abort, 0);
  EXPECT_TRUE(busy_late);
  EXPECT_EQ(busy.abort, 1);
}

// Cancelling aborts the runs going on and those started after it; they are not late.
TEST(PageClock, CancellingAbortsEveryRun) {
  std::atomic<bool> cancel = false;
  PageClock clock(1, &cancel);
  fz_cookie running{};
  clock.start(0, &running);
  cancel = true;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until && running.abort == 0) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(running.abort, 1);
  EXPECT_FALSE(clock.stop(0));
  EXPECT_TRUE(clock.cancelled());
  fz_cookie next{};
  clock.start(0, &next);
  EXPECT_EQ(next.abort, 1);
  EXPECT_FALSE(clock.stop(0));
}

}  // namespace
}  // namespace orvane
