// One process-wide budget of worker threads that every parallel part of the program draws from,
// so that parallel parts running inside each other (the dashboard's jobs and the page workers of
// each job) never run more engine threads at once than the machine has logical processors.
//
// A share of the budget stands for one thread doing engine work, and a thread holds at most one.
// Extra threads are started only for free shares, each holding its own until its work ends. A
// thread that was not started here takes one through Share while it does engine work: the main
// thread around a Crew it runs, whether or not one is free, since it runs anyway; a thread of the
// dashboard's job pool around each job, after waiting for one to be free, since it may start the
// job later. Nothing else waits for a share: a part granted fewer threads than it wants runs with
// what it got, down to the calling thread alone, and while a thread waits, extra threads are
// granted only the shares beyond the ones waited for. So one job alone gets the whole budget for
// its inner workers, N jobs at once on a budget of N get no extra threads, and nesting never
// grants a thread past the budget. Thread-safe.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace orvane::workers {

// How many threads the process may have doing engine work at once: its logical processors, at
// least 1.
[[nodiscard]] std::size_t budget();

// Sets the budget to `threads` (at least 1), every share free. For tests, while no share is held.
void set_budget_for_testing(std::size_t threads);

// The shares no thread holds now: negative while threads that took theirs through Share hold more
// than the budget.
[[nodiscard]] std::ptrdiff_t free_shares();

// What Share does when no share is free.
enum class WhenNoneFree { take_anyway, wait };

// One share of the budget for the calling thread while this lives, when the thread holds none
// yet; otherwise nothing. With WhenNoneFree::wait, blocks until a share is free (threads waiting
// so are served before extra threads are granted); else takes one, free or not. Lives and dies on
// one thread.
class Share {
 public:
  explicit Share(WhenNoneFree when = WhenNoneFree::take_anyway);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Whether this took the share (false when the thread held one already).
  [[nodiscard]] bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};

// The threads of one parallel part: the calling thread, holding a share as Share does, and the
// extra threads the budget granted when this was made, whose shares it holds until run() hands
// them to the threads. Made, run and destroyed on one thread.
class Crew {
 public:
  // Grants up to `wanted` - 1 extra threads (none for `wanted` <= 1), as many as are free now.
  explicit Crew(std::size_t wanted);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // The calling thread and the extra threads granted: at least 1.
  [[nodiscard]] std::size_t size() const { return 1 + extra_; }

  // Runs body(index, size()) once for every index below size(): 0 on the calling thread, each
  // other on a thread of its own, which gives its share back as soon as its body returns. An index
  // whose thread cannot be started runs on the calling thread after index 0. While the calling
  // thread then waits for the others, its share is free, and taken again when they are done and
  // one is free. Returns when every body has returned; then rethrows the first exception a body
  // threw, the calling thread's before the others'. Once per crew.
  void run(const std::function<void(std::size_t index, std::size_t count)>& body);

 private:
  Share caller_;  // first: taken before the extra shares
  std::size_t extra_ = 0;
  std::size_t held_ = 0;  // shares not yet handed to a thread
};

// Runs body(index, count) on a Crew of up to `wanted` threads (see Crew::run); returns the count.
template <class Body>
std::size_t run_workers(std::size_t wanted, Body&& body) {
  Crew crew(wanted);
  crew.run(std::ref(body));
  return crew.size();
}

// One extra thread for a task that goes on beside the calling thread's own work, when the budget
// grants one. The destructor waits for the task and drops what it threw.
class Helper {
 public:
  Helper() = default;
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts `task` on a thread holding one share, when one is free and a thread can be started;
  // false otherwise (nothing runs: the caller does the work itself), and while a task started
  // before was not waited for.
  [[nodiscard]] bool start(std::function<void()> task);

  // Whether a task was started and not yet waited for.
  [[nodiscard]] bool started() const { return thread_.joinable(); }

  // The started thread's handle (for platform::avoid_processor).
  [[nodiscard]] std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

  // Waits for the task, if one was started; then rethrows what it threw.
  void join();

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace orvane::workers
