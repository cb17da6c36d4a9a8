// What differs between Windows and POSIX for the updater, behind one small interface.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::updater::platform {

// The running executable's absolute path, or the operating system's error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

[[nodiscard]] unsigned long process_id();

struct WriteOutcome {
  bool created = false;  // the file was opened (so a failed write leaves a file behind)
  std::error_code error;
};

// Creates or truncates `path`, writes `bytes`, gives it the permissions of `like` (where the
// system has them; so a new executable stays executable) and flushes it to the disk.
[[nodiscard]] WriteOutcome write_file_durably(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              const std::filesystem::path& like);

}  // namespace orvane::updater::platform
