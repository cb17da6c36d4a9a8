// Outputs that appear whole or not at all.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// An output written under a temporary name in the target's directory and renamed into place by
// commit(); destroyed without commit(), the temporary file is removed. So a failed write leaves
// no torn file, and an output that names one of the inputs is replaced only once it is complete.
// The temporary file is created exclusively, never through a link, under an unpredictable name and
// readable by its owner only; the committed file gets the mode of the file it replaces, or the
// usual mode of a new file; a file that replaces another is written through to the disk before the
// rename. A target that exists and is not a regular file, or is read-only, is refused.
class AtomicOutput {
 public:
  explicit AtomicOutput(std::filesystem::path target);
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Creates the temporary file and returns it open for writing (owned by this object: write and
  // flush, never close it). The error is in MuPDF's words: "cannot open file '<target>': ...".
  [[nodiscard]] std::expected<std::FILE*, std::string> open();
  // Closes the temporary file, gives it its final mode and renames it onto the target; the error
  // is the operating system's text.
  [[nodiscard]] std::expected<void, std::string> commit();
  // The temporary file's path, once open() has made it: for a library that must open the file by
  // name to add to what was written through the stream (flushed first).
  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  unsigned final_mode_ = 0;
  bool replaces_ = false;  // the target exists
  bool committed_ = false;
};

// Writes `bytes` to `target` through an AtomicOutput.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvane
