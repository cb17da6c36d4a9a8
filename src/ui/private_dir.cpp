/*
 * Creates temporary directories that are removed with their contents when their owner is
 * destroyed, and reduces names supplied from outside to a plain file name.
 */
#include "ui/private_dir.h"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "text/text.h"

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_directory_number{0};

}  // namespace

std::optional<PrivateDirectory> PrivateDirectory::create(std::string_view prefix) {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  const std::string name = std::string(prefix) + std::to_string(platform::process_id()) + "_" +
                           std::to_string(g_directory_number++) + "_";
  auto path = platform::create_private_directory(temp, name);
  if (!path) return std::nullopt;
  return PrivateDirectory(std::move(*path));
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateDirectory::~PrivateDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  for (const char c : text::to_valid_utf8(name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && c != ':') kept += c;
  }
  if (kept.size() > 200) {
    // Steps back to the start of a character: if a three-byte one covers bytes 199 to 201, the cut
    // moves to 199.
    std::size_t cut = 200;
    while (cut > 0 && text::is_continuation_byte(static_cast<unsigned char>(kept[cut]))) --cut;
    kept.resize(cut);
  }
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
  // Trimming runs after the cut, which may expose a space or dot. A name such as ".." ends up
  // empty here.
  if (kept.empty()) return std::string(fallback);
  return kept;
}

}  // namespace orvane::ui
