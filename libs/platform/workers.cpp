#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace orvane::workers {
namespace {

struct Budget {
  std::atomic<std::size_t> total{std::max<std::size_t>(1, std::thread::hardware_concurrency())};
  // Negative while threads that took a share unasked (see Share) hold more than the budget.
  std::atomic<std::ptrdiff_t> free{static_cast<std::ptrdiff_t>(total.load())};
};

Budget& the_budget() {
  static Budget budget;
  return budget;
}

// Whether the calling thread holds a share.
thread_local bool t_holds_share = false;

// Takes up to `wanted` free shares; returns how many it took.
std::size_t take(std::size_t wanted) {
  std::atomic<std::ptrdiff_t>& free = the_budget().free;
  std::ptrdiff_t now = free.load();
  std::ptrdiff_t got = 0;
  do {
    got = std::min(now, static_cast<std::ptrdiff_t>(wanted));
    if (got <= 0) return 0;
  } while (!free.compare_exchange_weak(now, now - got));
  return static_cast<std::size_t>(got);
}

void give(std::size_t shares) {
  if (shares > 0) the_budget().free.fetch_add(static_cast<std::ptrdiff_t>(shares));
}

// A thread that runs `task` holding one share already taken for it, and gives the share back when
// the task ends; what the task throws is stored in `failure`, read after the join. Throws when no
// thread can be started: the share is then still the caller's.
template <class Task>
std::thread start_holding(Task task, std::exception_ptr& failure) {
  return std::thread([task = std::move(task), &failure]() mutable {
    t_holds_share = true;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    t_holds_share = false;
    give(1);
  });
}

}  // namespace

std::size_t budget() {
  return the_budget().total.load();
}

void set_budget_for_testing(std::size_t threads) {
  Budget& budget = the_budget();
  budget.total = std::max<std::size_t>(1, threads);
  budget.free = static_cast<std::ptrdiff_t>(budget.total.load());
}

std::ptrdiff_t free_shares() {
  return the_budget().free.load();
}

Share::Share() {
  if (t_holds_share) return;
  the_budget().free.fetch_sub(1);
  t_holds_share = true;
  taken_ = true;
}

Share::~Share() {
  if (!taken_) return;
  t_holds_share = false;
  give(1);
}

Crew::Crew(std::size_t wanted) {
  if (wanted > 1) extra_ = take(wanted - 1);
  held_ = extra_;
}

Crew::~Crew() {
  give(held_);
}

void Crew::run(const std::function<void(std::size_t index, std::size_t count)>& body) {
  const std::size_t count = size();
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::thread> threads;
  threads.reserve(extra_);
  std::vector<std::size_t> on_caller;
  on_caller.reserve(extra_);
  const std::size_t granted = std::exchange(held_, 0);
  for (std::size_t index = 1; index <= granted; ++index) {
    try {
      threads.push_back(
          start_holding([&body, index, count] { body(index, count); }, failures[index]));
    } catch (const std::exception&) {
      give(1);
      on_caller.push_back(index);  // no thread to be had: run here
    }
  }
  const auto run_here = [&](std::size_t index) {
    try {
      body(index, count);
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  run_here(0);
  for (const std::size_t index : on_caller) run_here(index);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

Helper::~Helper() {
  if (thread_.joinable()) thread_.join();
}

bool Helper::start(std::function<void()> task) {
  if (thread_.joinable() || take(1) == 0) return false;
  try {
    thread_ = start_holding(std::move(task), failure_);
    return true;
  } catch (const std::exception&) {
    give(1);
    return false;
  }
}

void Helper::join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace orvane::workers
