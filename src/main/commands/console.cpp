#include "main/commands/console.h"

#include <cstdio>

#include "platform/platform.h"

namespace orvane::cli {

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::unique_ptr<TerminalProgress> progress_line(const ResultOptions& options, std::string activity,
                                                std::string unit) {
  if (options.json || !platform::stderr_is_terminal()) return nullptr;
  return std::make_unique<TerminalProgress>(std::move(activity), std::move(unit),
                                            [](std::string_view text) { print_err(text); });
}

RunOptions run_options(const ResultOptions& options,
                       const std::unique_ptr<TerminalProgress>& progress) {
  RunOptions run;
  run.password = options.password;
  run.progress = progress.get();
  return run;
}

}  // namespace orvane::cli
