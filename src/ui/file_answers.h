// What the routes that take uploads and answer files share: their answers, the upload stored in
// a private directory, and messages kept free of its path.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace orvane::ui {

// 200 with `bytes` of `content_type`, and `record` (compact JSON) as "X-Orvane-Record", ASCII
// only.
[[nodiscard]] std::string file_answer(std::string_view content_type, std::string_view bytes,
                                      const std::string& record);

// 200 with {"error": message}.
[[nodiscard]] std::string error_answer(std::string_view message);

// 400 with {"error": "The upload is not in the expected form: " + message}.
[[nodiscard]] std::string bad_upload(std::string_view message);

// The error answer of an upload that cannot be stored.
[[nodiscard]] std::string storage_failure();

[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path);

// Stores `bytes` as `dir/sub/name` (`sub` created; none when empty), owner-only; the path, or
// nullopt.
[[nodiscard]] std::optional<std::filesystem::path> store(const std::filesystem::path& dir,
                                                         std::string_view sub,
                                                         const std::string& name,
                                                         std::string_view bytes);

// `message` without the path of `dir`.
[[nodiscard]] std::string scrub(std::string message, const std::filesystem::path& dir);

// The member `name` of `object` when it is a string.
[[nodiscard]] std::optional<std::string> text_member(const nlohmann::json& object,
                                                     const char* name);

// The image options that the path after `route` gives: "/LEVEL" or "/LEVEL/SIZE" (a target size
// such as 5MB); none for `route` itself.
[[nodiscard]] std::expected<std::optional<ImageOptions>, std::string> compress_options(
    std::string_view path, std::string_view route);

}  // namespace orvane::ui
