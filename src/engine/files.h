// What the operations ask of the file system directly: file sizes and error texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane {

// The operating system's text for an error code ("No such file or directory").
[[nodiscard]] std::string os_error_text(const std::error_code& error);

// Size of the file at `path` (symbolic links followed; 0 for a directory), or the operating
// system's error text.
[[nodiscard]] std::expected<std::uint64_t, std::string> file_size_of(
    const std::filesystem::path& path);

}  // namespace orvane
