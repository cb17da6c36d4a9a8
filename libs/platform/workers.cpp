#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace orvane::workers {
namespace {

struct Budget {
  std::atomic<std::size_t> total{std::max<std::size_t>(1, std::thread::hardware_concurrency())};
  // Negative while threads that took a share unasked (see Share) hold more than the budget.
  std::atomic<std::ptrdiff_t> free{static_cast<std::ptrdiff_t>(total.load())};
  // Threads waiting in Share for a free one; `freed` wakes them, under `mutex`.
  std::atomic<std::ptrdiff_t> waiting{0};
  std::mutex mutex;
  std::condition_variable freed;
};

Budget& the_budget() {
  static Budget budget;
  return budget;
}

// Whether the calling thread holds a share.
thread_local bool t_holds_share = false;

// Takes up to `wanted` free shares, leaving `kept` free; returns how many it took.
std::size_t take(std::size_t wanted, std::ptrdiff_t kept) {
  std::atomic<std::ptrdiff_t>& free = the_budget().free;
  std::ptrdiff_t now = free.load();
  std::ptrdiff_t got = 0;
  do {
    got = std::min(now - kept, static_cast<std::ptrdiff_t>(wanted));
    if (got <= 0) return 0;
  } while (!free.compare_exchange_weak(now, now - got));
  return static_cast<std::size_t>(got);
}

// Takes up to `wanted` free shares for extra threads, none of those that threads wait for.
std::size_t take(std::size_t wanted) {
  return take(wanted, std::max<std::ptrdiff_t>(the_budget().waiting.load(), 0));
}

void give(std::size_t shares) {
  if (shares == 0) return;
  Budget& budget = the_budget();
  budget.free.fetch_add(static_cast<std::ptrdiff_t>(shares));
  // A waiter counts itself before it looks at `free`, under the mutex: either it sees these
  // shares, or it is waiting by the time the mutex is had here.
  if (budget.waiting.load() > 0) {
    { const std::lock_guard lock(budget.mutex); }
    budget.freed.notify_all();
  }
}

// Blocks until one share is free and takes it.
void take_one_when_free() {
  Budget& budget = the_budget();
  if (budget.waiting.load() <= 0 && take(1, 0) == 1) return;
  std::unique_lock lock(budget.mutex);
  ++budget.waiting;
  budget.freed.wait(lock, [] { return take(1, 0) == 1; });
  --budget.waiting;
}

// A thread that runs `task` holding one share already taken for it, and gives the share back when
// the task ends; what the task throws is stored in `failure`, read after the join. Throws when no
// thread can be started: the share is then still the caller's.
template <class Task>
std::thread start_holding(Task task, std::exception_ptr& failure) {
  return std::thread([task = std::move(task), &failure]() mutable {
    platform::name_this_thread("engine worker");
    t_holds_share = true;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    t_holds_share = false;
    platform::name_this_thread("engine done");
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

Share::Share(WhenNoneFree when) {
  if (t_holds_share) return;
  if (when == WhenNoneFree::wait) {
    take_one_when_free();
  } else {
    the_budget().free.fetch_sub(1);
  }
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
  if (!threads.empty()) {
    // Waiting is no work: the calling thread's share is free meanwhile, for the crews that the
    // threads still running start (as a batch's queue drains, for the files still in flight).
    // Taken again only when free: a job that started on it meanwhile has it until it is done.
    give(1);
    for (std::thread& thread : threads) thread.join();
    take_one_when_free();
  }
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
