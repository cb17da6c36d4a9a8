// Files that only this process's user can read, created without ever opening an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvane::ui {

enum class CreateOutcome { created, exists, failed };

// Creates `path` exclusively (never through an existing file or link), owner read/write only, and
// writes `bytes` into it. On `failed` nothing is left behind.
[[nodiscard]] CreateOutcome create_private_file(const std::filesystem::path& path,
                                                std::string_view bytes);

[[nodiscard]] std::uint64_t current_process_id();

}  // namespace orvane::ui
