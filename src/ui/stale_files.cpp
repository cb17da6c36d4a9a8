/*
 * Deletes temporary files and private directories whose names carry the id of a process that no
 * longer runs. owner_process() reads that id from the name, and remove_stale_files() then checks
 * process, type, owner and age before it deletes. Entries that fail a check or cannot be removed
 * are passed over, and only the number removed is returned.
 */
#include "ui/stale_files.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "platform/platform.h"

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

bool all_of(std::string_view text, bool (*accept)(char)) {
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  // Empty text is refused, so a name lacking its pid, number or ending does not match.
  return !text.empty();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_letter_or_digit(char c) {
  return is_letter(c) || is_digit(c);
}

struct Owner {
  std::uint64_t pid = 0;
  bool directory = false;  // a request's private directory rather than a file
};

// The process that made `name`, when it is one of ours: prefix, pid, "_", number, then "." and
// letters (a file) or "_" and letters or digits (a private directory).
std::optional<Owner> owner_process(std::string_view name,
                                   std::span<const std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) continue;
    // After the prefix, "412_7.pdf" gives pid 412, number 7 and a file, while "412_7_a9" gives a
    // directory.
    const std::size_t end = rest.find_first_of("._", underscore + 1);
    if (end == std::string_view::npos) continue;
    const std::string_view pid = rest.substr(0, underscore);
    const std::string_view number = rest.substr(underscore + 1, end - underscore - 1);
    const std::string_view tail = rest.substr(end + 1);
    const bool directory = rest[end] == '_';
    if (!all_of(pid, is_digit) || !all_of(number, is_digit) ||
        !all_of(tail, directory ? is_letter_or_digit : is_letter)) {
      continue;
    }
    std::uint64_t value = 0;
    const auto [last, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The text is all digits by now, so this catches a pid too large for 64 bits.
    if (error != std::errc() || last != pid.data() + pid.size()) continue;
    return Owner{value, directory};
  }
  return std::nullopt;
}

}  // namespace

std::size_t remove_stale_files(const fs::path& directory,
                               std::span<const std::string_view> prefixes,
                               std::chrono::seconds min_age) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  const auto now = fs::file_time_type::clock::now();
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const std::u8string name = path.filename().u8string();
    const auto owner = owner_process(
        std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), prefixes);
    if (!owner || owner->pid == platform::process_id() || platform::process_is_running(owner->pid))
      continue;
    std::error_code ignored;
    // Does not follow links, so a symbolic link is neither type and stays.
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (!(owner->directory ? fs::is_directory(status) : fs::is_regular_file(status)) ||
        !platform::owned_by_current_user(path)) {
      continue;
    }
    const auto written = fs::last_write_time(path, ignored);
    if (ignored || now - written < min_age) continue;
    // On failure remove_all() returns the largest count, which is above zero, so the error must be
    // checked too.
    if (owner->directory ? fs::remove_all(path, ignored) > 0 && !ignored
                         : fs::remove(path, ignored)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace orvane::ui
