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
  return !text.empty();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The process id in `name` when it is one of ours: prefix, pid, "_", number, ".", letters.
std::optional<std::uint64_t> owner_process(std::string_view name,
                                           std::span<const std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t underscore = rest.find('_');
    const std::size_t dot = rest.find('.');
    if (underscore == std::string_view::npos || dot == std::string_view::npos || dot < underscore) {
      continue;
    }
    const std::string_view pid = rest.substr(0, underscore);
    const std::string_view number = rest.substr(underscore + 1, dot - underscore - 1);
    const std::string_view extension = rest.substr(dot + 1);
    if (!all_of(pid, is_digit) || !all_of(number, is_digit) || !all_of(extension, is_letter)) {
      continue;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (error != std::errc() || end != pid.data() + pid.size()) continue;
    return value;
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
    const auto pid = owner_process(
        std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), prefixes);
    if (!pid || *pid == platform::process_id() || platform::process_is_running(*pid)) continue;
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(path, ignored)) ||
        !platform::owned_by_current_user(path)) {
      continue;
    }
    const auto written = fs::last_write_time(path, ignored);
    if (ignored || now - written < min_age) continue;
    if (fs::remove(path, ignored)) ++removed;
  }
  return removed;
}

}  // namespace orvane::ui
