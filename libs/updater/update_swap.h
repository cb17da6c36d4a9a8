// Puts a verified executable in place of the running one, keeping the previous one as ".old".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::updater {

// The file system steps of the swap that the outside world decides; the real ones by default.
struct SwapHooks {
  // The running executable's path, or why it cannot be found.
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path =
      running_executable_path;
  // Renames `from` to `to`, replacing a file at `to`.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename = rename_file;

  static std::expected<std::filesystem::path, std::string> running_executable_path();
  static std::error_code rename_file(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
};

// Checks `bytes` against `expected_sha256` once more (white space at either end and letter case
// aside), writes them to ".update_new_<pid>.tmp" beside the executable, moves the executable to
// its name + ".old" (replacing an older backup) and renames the new file into its place; if that
// last rename fails, the executable is moved back. Returns the executable's path, or the
// message of the step that failed; on failure the staging file is gone. Calls are serialised
// process-wide: two swaps never run at once.
[[nodiscard]] std::expected<std::filesystem::path, std::string> apply_update(
    std::string_view bytes, std::string_view expected_sha256, const SwapHooks& hooks = {});

}  // namespace orvane::updater
