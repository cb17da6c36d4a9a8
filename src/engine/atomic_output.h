// Engine internals shared by the operations: the clock, file sizes, atomic outputs, names.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Monotonic stopwatch; elapsed time in whole microseconds divided by 1000.0.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  [[nodiscard]] double elapsed_ms() const {
    const auto now = std::chrono::steady_clock::now();
    if (now <= start_) return 0.0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    return static_cast<double>(us) / 1000.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The operating system's text for an error code ("No such file or directory").
[[nodiscard]] std::string os_error_text(const std::error_code& error);

// Size of the file at `path` (symbolic links followed), or the operating system's error text.
[[nodiscard]] std::expected<std::uint64_t, std::string> file_size_of(
    const std::filesystem::path& path);

// The final component of `path` as text ("dir/" gives "dir"); nullopt when there is none (a
// root, "..") or when it is not valid Unicode.
[[nodiscard]] std::optional<std::string> final_component(const std::filesystem::path& path);
[[nodiscard]] std::string file_name_or(const std::filesystem::path& path,
                                       std::string_view fallback);

// An output written under a temporary name in the target's directory and renamed into place by
// commit(); destroyed without commit(), the temporary file is removed. So a failed write leaves
// no torn file, and an output that names one of the inputs is replaced only once it is complete.
class AtomicOutput {
 public:
  explicit AtomicOutput(std::filesystem::path target);
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Where to write the content.
  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_; }
  // Renames the temporary file onto the target; the error is the operating system's text.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

}  // namespace orvane
