#include "main/commands/console.h"

#include <cstdio>

#include "platform/platform.h"

namespace orvane::cli {
namespace {

thread_local Captured* t_captured = nullptr;

}  // namespace

void print_out(std::string_view text) {
  if (t_captured != nullptr) {
    t_captured->out += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(std::string_view text) {
  if (t_captured != nullptr) {
    t_captured->err += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Capture::Capture(Captured& into) : outer_(t_captured) {
  t_captured = &into;
}

Capture::~Capture() {
  t_captured = outer_;
}

bool capturing() {
  return t_captured != nullptr;
}

void note_bytes_written(std::uint64_t bytes) {
  if (t_captured != nullptr) t_captured->bytes_written = bytes;
}

int print_failure(std::string_view message, bool colour) {
  if (t_captured != nullptr && !t_captured->failure) t_captured->failure = std::string(message);
  print_err(render_error_line(message, colour));
  return 1;
}

std::unique_ptr<TerminalProgress> progress_line(const ResultOptions& options, std::string activity,
                                                std::string unit) {
  if (options.json || capturing() || !platform::stderr_is_terminal()) return nullptr;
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
