// Outputs that appear whole or not at all.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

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
