// Zip archives of files on disk, for the dashboard's split download.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::ui {

struct ZipEntry {
  std::string name;  // UTF-8, as the archive lists it
  std::filesystem::path file;
};

// Writes a zip archive holding `entries`, in order, at `archive` (which must not exist yet); the
// error is libzip's or the file system's text, or that libzip cannot be loaded.
[[nodiscard]] std::expected<void, std::string> zip_files(const std::vector<ZipEntry>& entries,
                                                         const std::filesystem::path& archive);

}  // namespace orvane::ui
