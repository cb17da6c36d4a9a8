// File names as the records and outputs show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The final component of `path` as text ("dir/" gives "dir"); nullopt when there is none (a
// root, "..") or when it is not valid Unicode.
[[nodiscard]] std::optional<std::string> final_component(const std::filesystem::path& path);
[[nodiscard]] std::string file_name_or(const std::filesystem::path& path,
                                       std::string_view fallback);

}  // namespace orvane
