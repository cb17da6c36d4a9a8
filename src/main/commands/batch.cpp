#include "main/commands/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "platform/platform.h"
#include "platform/workers.h"

namespace orvane::cli {
namespace {

enum class State { pending, done, failed, skipped };

struct Result {
  State state = State::pending;
  Captured captured;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

// The size of a file, or of every file below a folder; 0 for what is not there.
std::uint64_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
  }
  if (!std::filesystem::is_directory(path, error)) return 0;
  std::uint64_t total = 0;
  for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) total += it->file_size(ignored);
  }
  return total;
}

bool newer_than(const std::filesystem::path& output, const std::filesystem::path& input) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(output, error);
  if (error) return false;
  const auto read = std::filesystem::last_write_time(input, error);
  return !error && written > read;
}

// Keeps large files from all running at once: the files in flight weigh their sizes, together at
// most `limit` bytes, but one file always runs, however large.
class MemoryGate {
 public:
  explicit MemoryGate(std::uint64_t limit) : limit_(limit) {}

  void enter(std::uint64_t weight) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock,
                [&] { return in_flight_ == 0 || limit_ == 0 || in_flight_ + weight <= limit_; });
    in_flight_ += weight;
  }

  void leave(std::uint64_t weight) {
    {
      const std::lock_guard lock(mutex_);
      in_flight_ -= weight;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t in_flight_ = 0;
  const std::uint64_t limit_;
};

// A quarter of the machine's memory for the inputs in flight: the working memory of a file is a
// few times its size.
std::uint64_t memory_limit() {
  return platform::physical_memory() / 4;
}

}  // namespace

int run_batch_items(std::vector<BatchItem> items, const BatchOptions& batch, bool json,
                    bool colour) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Claims> claims;
  claims.reserve(items.size());
  for (const BatchItem& item : items) claims.push_back(Claims{item.input, item.placement.claims});
  if (const auto collision = find_collision(claims)) return print_failure(*collision, colour);

  const std::vector<std::size_t> kept = shard_positions(items.size(), batch.shard);
  std::set<std::filesystem::path> folders;
  for (const std::size_t k : kept) {
    if (items[k].placement.folder) folders.insert(*items[k].placement.folder);
  }
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
      return print_failure("Cannot create output folder " + display_path(folder) + ": " +
                               (error ? error.message() : "a file of that name is there"),
                           colour);
    }
  }

  std::vector<Result> results(kept.size());
  std::vector<std::size_t> todo;  // indexes into kept and results
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Placement& placement = items[kept[i]].placement;
    if (batch.skip_existing && placement.output &&
        newer_than(*placement.output, items[kept[i]].input)) {
      results[i].state = State::skipped;
    } else {
      todo.push_back(i);
    }
  }

  std::mutex printing;
  std::size_t next_to_print = 0;
  BatchTally tally;
  // Prints the results that are ready, in order, up to the first that is not; under `printing`.
  const auto print_ready = [&] {
    for (; next_to_print < results.size() && results[next_to_print].state != State::pending;
         ++next_to_print) {
      Result& r = results[next_to_print];
      const BatchItem& item = items[kept[next_to_print]];
      switch (r.state) {
        case State::skipped:
          ++tally.skipped;
          print_out(json ? batch_skipped_json(item.input, *item.placement.output)
                         : render_skipped_line(item.input, *item.placement.output, colour));
          break;
        case State::done:
          ++tally.done;
          print_out(r.captured.out);
          print_err(r.captured.err);
          break;
        case State::failed: {
          ++tally.failed;
          tally.failed_files.push_back(display_path(item.input));
          std::string message = r.captured.failure.value_or(r.captured.err);
          if (json) {
            print_out(batch_error_json(item.input, message));
          } else {
            print_out(r.captured.out);
          }
          print_err(r.captured.err);
          break;
        }
        case State::pending:
          break;
      }
      tally.bytes_in += r.bytes_in;
      tally.bytes_out += r.bytes_out;
      r.captured = {};
    }
  };
  {
    const std::lock_guard lock(printing);
    print_ready();
  }

  // The largest first, so that no large file starts last and runs alone while the others are
  // done; their results still print in input order.
  std::vector<std::uint64_t> sizes(kept.size(), 0);
  for (const std::size_t i : todo) {
    std::error_code error;
    const auto size = std::filesystem::file_size(items[kept[i]].input, error);
    sizes[i] = error ? 0 : size;
  }
  std::ranges::stable_sort(todo, [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  MemoryGate gate(memory_limit());
  // Several files on one heap: a file's large part handing back the whole heap's free memory
  // would stall the others; the gate bounds what the files in flight hold instead.
  std::optional<platform::KeepMemory> keep;
  if (todo.size() > 1 && batch.jobs != 1) keep.emplace();
  std::atomic<std::size_t> next{0};
  const std::size_t wanted = std::min(batch.jobs > 0 ? batch.jobs : workers::budget(), todo.size());
  workers::run_workers(wanted, [&](std::size_t, std::size_t) {
    for (std::size_t t = next++; t < todo.size(); t = next++) {
      const std::size_t i = todo[t];
      const BatchItem& item = items[kept[i]];
      Result r;
      r.bytes_in = sizes[i];
      gate.enter(r.bytes_in);
      int status = 1;
      {
        const Capture capture(r.captured);
        try {
          status = item.run();
        } catch (const std::exception& e) {
          status = print_failure(std::string("Internal error: ") + e.what(), colour);
        } catch (...) {
          status = print_failure("Internal error", colour);
        }
      }
      gate.leave(r.bytes_in);
      r.state = status == 0 ? State::done : State::failed;
      if (r.state == State::done) {
        if (r.captured.bytes_written) {
          r.bytes_out = *r.captured.bytes_written;
        } else if (item.placement.output) {
          r.bytes_out = size_of(*item.placement.output);
        }
      }
      const std::lock_guard lock(printing);
      results[i] = std::move(r);
      print_ready();
    }
  });

  tally.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::string summary = render_batch_summary(tally, colour);
  if (json) {
    print_err(summary);
  } else {
    print_out(summary);
  }
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace orvane::cli
