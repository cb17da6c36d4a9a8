#include "platform/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::workers {
namespace {

class Workers : public testing::Test {
 protected:
  void TearDown() override { set_budget_for_testing(std::thread::hardware_concurrency()); }
};

// Counts the threads inside any body at once (a thread running a nested crew counts once).
class Occupancy {
 public:
  void enter() {
    if (depth_++ > 0) return;
    const std::size_t now = ++inside_;
    std::size_t seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    if (--depth_ == 0) --inside_;
  }
  [[nodiscard]] std::size_t most() const { return most_.load(); }

 private:
  static thread_local int depth_;
  std::atomic<std::size_t> inside_{0};
  std::atomic<std::size_t> most_{0};
};
thread_local int Occupancy::depth_ = 0;

TEST_F(Workers, CrewSizeIsWhatTheBudgetGrantsNow) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t held_elsewhere;  // shares held by other threads meanwhile
    std::size_t wanted;
    std::size_t size;
  };
  const Case cases[] = {
      {"nothing wanted is the caller", 4, 0, 0, 1},
      {"one wanted is the caller alone", 4, 0, 1, 1},
      {"fewer than the budget", 4, 0, 3, 3},
      {"more than the budget", 4, 0, 9, 4},
      {"a budget of one", 1, 0, 8, 1},
      {"what others hold is not granted", 4, 2, 8, 2},
      {"a spent budget gives the caller alone", 4, 4, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_budget_for_testing(c.budget);
    std::vector<Helper> others(c.held_elsewhere);
    std::atomic<bool> release{false};
    for (Helper& other : others) {
      ASSERT_TRUE(other.start([&release] {
        while (!release) std::this_thread::yield();
      }));
    }
    std::mutex mutex;
    std::vector<std::size_t> seen;
    const std::size_t used = run_workers(c.wanted, [&](std::size_t index, std::size_t count) {
      const std::lock_guard lock(mutex);
      EXPECT_EQ(count, c.size);
      seen.push_back(index);
    });
    release = true;
    for (Helper& other : others) other.join();
    EXPECT_EQ(used, c.size);
    std::ranges::sort(seen);
    std::vector<std::size_t> every(c.size);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    EXPECT_EQ(seen, every);  // each index once
    EXPECT_EQ(free_shares(), static_cast<std::ptrdiff_t>(c.budget));
  }
}

TEST_F(Workers, NestingNeverExceedsTheBudget) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t jobs;  // long-lived threads, each holding a share while it runs its job
    std::size_t most;  // threads at work at once, at most
  };
  const Case cases[] = {
      {"a caller of its own", 3, 0, 3},
      {"one job gets the rest", 3, 1, 3},
      {"two jobs share the budget", 4, 2, 4},
      {"as many jobs as the budget leave none", 3, 3, 3},
      {"more jobs than the budget run alone", 2, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_budget_for_testing(c.budget);
    Occupancy occupancy;
    std::atomic<std::size_t> inner_crews{0};
    const auto job = [&] {
      run_workers(4, [&](std::size_t, std::size_t) {
        occupancy.enter();
        run_workers(4, [&](std::size_t, std::size_t) {
          occupancy.enter();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          occupancy.leave();
        });
        ++inner_crews;
        occupancy.leave();
      });
    };
    if (c.jobs == 0) {
      job();
    } else {
      std::latch all_holding(static_cast<std::ptrdiff_t>(c.jobs));
      std::vector<std::jthread> pool;
      for (std::size_t i = 0; i < c.jobs; ++i) {
        pool.emplace_back([&] {
          const Share share;
          all_holding.arrive_and_wait();
          job();
        });
      }
    }
    EXPECT_LE(occupancy.most(), c.most);
    EXPECT_GE(inner_crews.load(), std::max<std::size_t>(c.jobs, 1));
    EXPECT_EQ(free_shares(), static_cast<std::ptrdiff_t>(c.budget));
  }
}

// A crew's calling thread that is done waits without its share: a body still running gets it for
// a crew of its own.
TEST_F(Workers, AWaitingCallersShareGoesToTheBodiesStillRunning) {
  set_budget_for_testing(2);
  std::size_t inner = 0;
  run_workers(2, [&](std::size_t index, std::size_t) {
    if (index == 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (free_shares() < 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    inner = run_workers(2, [](std::size_t, std::size_t) {});
  });
  EXPECT_EQ(inner, 2u);
  EXPECT_EQ(free_shares(), 2);
}

// Jobs that take the shares a crew's caller and its last thread give back keep them: the caller
// goes on only once a share is free again, so the budget is never passed.
TEST_F(Workers, ACallerTakesItsShareBackOnlyWhenOneIsFree) {
  set_budget_for_testing(2);
  std::atomic<int> holding{0};
  std::vector<std::jthread> jobs;
  const auto job = [&holding] {
    const Share share(WhenNoneFree::wait);
    ++holding;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --holding;
  };
  run_workers(2, [&](std::size_t index, std::size_t) {
    if (index == 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (free_shares() < 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    jobs.emplace_back(job);  // takes the caller's share
    while (holding == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    jobs.emplace_back(job);  // waits, and may take this thread's share before the caller does
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_LE(holding.load(), 1);
  jobs.clear();
  EXPECT_EQ(free_shares(), 2);
}

TEST_F(Workers, ExceptionsComeBackAfterEveryBodyReturned) {
  struct Case {
    const char* name;
    std::vector<std::size_t> throwing;
    std::string expected;
  };
  const Case cases[] = {
      {"from the caller", {0}, "0"},
      {"from another thread", {2}, "2"},
      {"the caller's first", {3, 0, 1}, "0"},
      {"the lowest index of the others", {3, 1}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_budget_for_testing(4);
    std::atomic<std::size_t> returned{0};
    try {
      run_workers(4, [&](std::size_t index, std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(index == 0 ? 0 : 5));
        ++returned;
        if (std::ranges::find(c.throwing, index) != c.throwing.end())
          throw std::runtime_error(std::to_string(index));
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.expected);
    }
    EXPECT_EQ(returned.load(), 4u);
    EXPECT_EQ(free_shares(), 4);
  }
}

TEST_F(Workers, HelperHoldsOneShareUntilItsTaskEnds) {
  set_budget_for_testing(2);
  std::atomic<bool> release{false};
  Helper first;
  ASSERT_TRUE(first.start([&release] {
    while (!release) std::this_thread::yield();
  }));
  EXPECT_EQ(free_shares(), 1);
  {
    // A crew on a thread that holds no share takes the last one for itself.
    const Crew crew(4);
    EXPECT_EQ(crew.size(), 1u);
    EXPECT_EQ(free_shares(), 0);
    Helper refused;
    EXPECT_FALSE(refused.start([] {}));
    EXPECT_FALSE(refused.started());
  }
  release = true;
  first.join();
  EXPECT_EQ(free_shares(), 2);

  Helper failing;
  ASSERT_TRUE(failing.start([] { throw std::runtime_error("task"); }));
  EXPECT_THROW(failing.join(), std::runtime_error);
  EXPECT_NO_THROW(failing.join());  // thrown once
  EXPECT_EQ(free_shares(), 2);
  // Once waited for, a helper starts again.
  int runs = 0;
  ASSERT_TRUE(failing.start([&runs] { ++runs; }));
  failing.join();
  EXPECT_EQ(runs, 1);
}

TEST_F(Workers, ShareIsTakenOncePerThreadFreeOrNot) {
  set_budget_for_testing(2);
  {
    const Share outer;
    EXPECT_TRUE(outer.taken());
    const Share inner;
    EXPECT_FALSE(inner.taken());
    EXPECT_EQ(free_shares(), 1);
    // A thread holding a share keeps it through its crew: only the other is granted.
    EXPECT_EQ(Crew(8).size(), 2u);
    std::latch holding(2);
    std::latch checked(1);
    std::vector<std::jthread> others;
    for (int i = 0; i < 2; ++i) {
      others.emplace_back([&] {
        const Share share;
        EXPECT_TRUE(share.taken());
        holding.count_down();
        checked.wait();
      });
    }
    holding.wait();
    EXPECT_EQ(free_shares(), -1);  // three threads at work on a budget of two
    EXPECT_EQ(Crew(8).size(), 1u);
    checked.count_down();
  }
  EXPECT_EQ(free_shares(), 2);
}

TEST_F(Workers, WaitingShareIsServedBeforeExtraThreads) {
  set_budget_for_testing(2);
  std::atomic<bool> release{false};
  Helper busy;
  ASSERT_TRUE(busy.start([&release] {
    while (!release) std::this_thread::yield();
  }));
  const Share anyway;  // the budget is spent
  EXPECT_EQ(free_shares(), 0);

  std::atomic<bool> got{false};
  std::atomic<bool> done{false};
  std::jthread waiter([&] {
    const Share share(WhenNoneFree::wait);
    EXPECT_TRUE(share.taken());
    got = true;
    while (!done) std::this_thread::yield();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got) << "took a share that was not free";
  release = true;
  busy.join();
  // The share given back is the waiter's, not a new helper's, even when the helper asks first.
  Helper late;
  const bool late_started = late.start([] {});
  while (!got) std::this_thread::yield();
  EXPECT_EQ(free_shares(), late_started ? -1 : 0);
  done = true;
  waiter.join();
  late.join();
  EXPECT_FALSE(late_started);
  EXPECT_EQ(free_shares(), 1);
}

}  // namespace
}  // namespace orvane::workers
