// What the subcommands share: the console's two streams, the report of an engine outcome, and
// the progress line of long work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "main/cli.h"
#include "main/progress_line.h"
#include "main/reports.h"

namespace orvane::cli {

void print_out(std::string_view text);
void print_err(std::string_view text);

using Print = void (*)(std::string_view);

// What a command printed while a Capture lived, and the message of its failure, if it failed.
struct Captured {
  std::string out;
  std::string err;
  std::optional<std::string> failure;
  std::optional<std::uint64_t> bytes_written;  // told by a command whose outputs are many files
};

// While this lives, print_out and print_err on the calling thread append to `into` instead of
// writing to the streams, and no progress line is shown: a run over several inputs runs each
// input's command so, and prints what it printed in the order of the inputs.
class Capture {
 public:
  explicit Capture(Captured& into);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  Captured* outer_;
};

// Whether the calling thread's output is captured (the command runs as one of several inputs).
[[nodiscard]] bool capturing();

// Tells the capture, if any, how many bytes the command wrote: for a command whose outputs are
// not one file or folder of their own that the run could measure.
void note_bytes_written(std::uint64_t bytes);

// The ERROR line of a failure on standard error; returns the exit status 1.
int print_failure(std::string_view message, bool colour);

// An engine outcome: the report (with --json, the record's JSON line on standard output and
// nothing else), or the ERROR line and status 1.
template <typename T, typename Render>
int report(const Outcome<T>& outcome, const ResultOptions& options, bool colour, Render render,
           Print print = print_out) {
  if (!outcome) return print_failure(outcome.error().message, colour);
  if (options.json) {
    print_out(to_compact_json(*outcome) + "\n");
    return 0;
  }
  print(render(*outcome));
  return 0;
}

// The progress line of a long command: on standard error, only when it is a terminal, never
// with --json.
[[nodiscard]] std::unique_ptr<TerminalProgress> progress_line(const ResultOptions& options,
                                                              std::string activity,
                                                              std::string unit);

[[nodiscard]] RunOptions run_options(const ResultOptions& options,
                                     const std::unique_ptr<TerminalProgress>& progress);

// Runs `operation` with the command's options and its progress line, which is gone before the
// report is printed.
template <typename Operation>
auto with_progress(const ResultOptions& options, std::string activity, std::string unit,
                   Operation operation) {
  const auto progress = progress_line(options, std::move(activity), std::move(unit));
  auto outcome = operation(run_options(options, progress));
  if (progress) progress->finish();
  return outcome;
}

}  // namespace orvane::cli
