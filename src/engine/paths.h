// Paths as text and file names as the records and outputs show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The path as the caller gave it, as UTF-8 text; what is not valid Unicode becomes U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// A path from UTF-8 text (command-line arguments, JSON strings). On POSIX the bytes are kept as
// they are, so a path that is not valid UTF-8 still names its file.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// The file stem as a path, for naming outputs after an input: the final component without its
// last extension (".pdf" is its own stem), with its bytes as they are even when they are not valid
// Unicode, so that two inputs never share a stem; `fallback` when there is no final component.
[[nodiscard]] std::filesystem::path file_stem_path(const std::filesystem::path& path,
                                                   std::string_view fallback);

// The file stem as the front ends and split use it: the final component without its last
// extension (".pdf" is its own stem); `fallback` when there is no final component or it is not
// valid Unicode.
[[nodiscard]] std::string file_stem_or(const std::filesystem::path& path,
                                       std::string_view fallback);

// The final component of `path` as text ("dir/" gives "dir"); nullopt when there is none (a
// root, "..") or when it is not valid Unicode.
[[nodiscard]] std::optional<std::string> final_component(const std::filesystem::path& path);
[[nodiscard]] std::string file_name_or(const std::filesystem::path& path,
                                       std::string_view fallback);

}  // namespace orvane
