/*
 * Replaces the running executable by two renames, after a digest check that keeps mismatching
 * bytes from being written at all. The staging file and the backup both sit in the executable's
 * own directory, so neither rename leaves it. The path lookup and the renames go through
 * SwapHooks, which lets a caller substitute them, while hashing, writing and removal are called
 * directly.
 */
#include "updater/update_swap.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/platform.h"
#include "updater/update_signature.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;

std::mutex swap_mutex;

}  // namespace

std::expected<fs::path, std::string> SwapHooks::running_executable_path() {
  return platform::executable_path();
}

std::error_code SwapHooks::rename_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

std::expected<fs::path, std::string> apply_update(std::string_view bytes,
                                                  std::string_view expected_sha256,
                                                  const SwapHooks& hooks) {
  const std::lock_guard lock(swap_mutex);
  const std::string computed = sha256_hex(bytes);
  if (!same_digest(expected_sha256, computed)) {
    return std::unexpected("Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                           std::string(expected_sha256) + ", Got: " + computed);
  }

  const auto executable = hooks.executable_path();
  if (!executable) {
    return std::unexpected(std::string("Failed to resolve current running executable path"));
  }
  const fs::path directory = executable->parent_path();
  // A bare file name has an empty parent and the root "/" is its own parent; neither gives a
  // directory to stage in.
  if (directory.empty() || directory == *executable) {
    return std::unexpected(std::string("Cannot determine parent directory of current executable"));
  }

  const fs::path staging =
      directory / (".update_new_" + std::to_string(platform::process_id()) + ".tmp");
  std::error_code ignored;
  const platform::WriteOutcome written = platform::write_file_durably(staging, bytes, *executable);
  if (written.error) {
    // Without `created` nothing was opened, so whatever holds the staging name is not this call's
    // to delete.
    if (written.created) fs::remove(staging, ignored);
    return std::unexpected(std::string("Failed to write new binary to staging path"));
  }

  // The backup is named after the executable when its name is valid Unicode.
  const fs::path name = executable->filename();
  fs::path backup = !name.empty() && platform::unicode_text(name) ? *executable : directory / "app";
  backup += ".old";
  // A failed removal is not reported here: if the old backup still blocks the name, the rename
  // below fails and reports it.
  fs::remove(backup, ignored);
  if (hooks.rename(*executable, backup)) {
    fs::remove(staging, ignored);
    return std::unexpected(std::string("Failed to rename currently running executable to .old"));
  }
  // No file bears the executable's name at this point, so a failure here is followed by the move
  // back from the backup.
  if (const std::error_code error = hooks.rename(staging, *executable)) {
    std::ignore = hooks.rename(backup, *executable);
    fs::remove(staging, ignored);
    return std::unexpected("Failed to swap new binary into place, rolled back: " + error.message());
  }
  return *executable;
}

}  // namespace orvane::updater
