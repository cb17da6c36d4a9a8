#include "update_swap.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "update_signature.h"
#include "updater_platform.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;

// Appends the UTF-8 text of `bytes`, with U+FFFD for every maximal invalid sequence; returns
// whether all of it was valid.
bool append_utf8_lossy(std::string_view bytes, std::string& out) {
  bool valid = true;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < bytes.size()) {
      const unsigned char next = byte(i + good);
      const bool in_range = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!in_range) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      valid = false;
      i += std::max<std::size_t>(good, 1);
    }
  }
  return valid;
}

// Whether the path has a final component that is valid Unicode.
bool has_unicode_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return false;
#ifdef _WIN32
  try {
    std::ignore = name.u8string();  // refuses unpaired surrogates, the only invalid UTF-16
    return true;
  } catch (const std::exception&) {
    return false;
  }
#else
  std::string text;
  return append_utf8_lossy(name.native(), text);
#endif
}

std::mutex swap_mutex;

}  // namespace

std::string display_path(const fs::path& path) {
#ifdef _WIN32
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return "\xEF\xBF\xBD";
  }
#else
  std::string text;
  append_utf8_lossy(path.native(), text);
  return text;
#endif
}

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
  if (directory.empty() || directory == *executable) {
    return std::unexpected(std::string("Cannot determine parent directory of current executable"));
  }

  const fs::path staging =
      directory / (".update_new_" + std::to_string(platform::process_id()) + ".tmp");
  std::error_code ignored;
  const platform::WriteOutcome written = platform::write_file_durably(staging, bytes, *executable);
  if (written.error) {
    if (written.created) fs::remove(staging, ignored);
    return std::unexpected(std::string("Failed to write new binary to staging path"));
  }

  fs::path backup = has_unicode_file_name(*executable) ? *executable : directory / "app";
  backup += ".old";
  fs::remove(backup, ignored);
  if (hooks.rename(*executable, backup)) {
    fs::remove(staging, ignored);
    return std::unexpected(std::string("Failed to rename currently running executable to .old"));
  }
  if (const std::error_code error = hooks.rename(staging, *executable)) {
    std::ignore = hooks.rename(backup, *executable);
    fs::remove(staging, ignored);
    return std::unexpected("Failed to swap new binary into place, rolled back: " + error.message());
  }
  return *executable;
}

}  // namespace orvane::updater
