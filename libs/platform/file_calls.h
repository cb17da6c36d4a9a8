// The system's own file calls that the portable parts of this library build on; each platform
// file defines them. Descriptors are the C runtime's.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::platform {

// Opens `path` for writing, creating it exclusively (never through an existing file or link),
// owner read/write only; -1 with errno set on failure.
[[nodiscard]] int open_exclusive(const std::filesystem::path& path);

// Writes a first part of `bytes`; the count written, or -1 with errno set.
[[nodiscard]] long write_some(int fd, std::string_view bytes);

// 0, or -1 with errno set.
[[nodiscard]] int close_file(int fd);

}  // namespace orvane::platform
