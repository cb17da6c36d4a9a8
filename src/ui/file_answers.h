// What the routes that take uploads and answer files share: their answers, the upload stored in
// a private directory, and messages kept free of its path.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "ui/body_file.h"
#include "ui/http.h"
#include "ui/private_dir.h"
#include "ui/upload_parts.h"

namespace orvane::ui {

// 200 with the file `path` of `content_type`, sent from the disk, and `record` (compact JSON) as
// "X-Orvane-Record", ASCII only. The request's directory `dir` goes once the answer is sent.
[[nodiscard]] Response file_answer(std::string_view content_type, const std::filesystem::path& path,
                                   const std::string& record, PrivateDirectory dir);

// The same with the body `bytes`, held in memory.
[[nodiscard]] std::string bytes_answer(std::string_view content_type, std::string_view bytes,
                                       const std::string& record);

// 200 with {"error": message}.
[[nodiscard]] std::string error_answer(std::string_view message);

// 400 with {"error": "The upload is not in the expected form: " + message}.
[[nodiscard]] std::string bad_upload(std::string_view message);

// The error answer of an upload that cannot be stored.
[[nodiscard]] std::string storage_failure();

// Stores `bytes`, the request's body, or one part of the body that `body` reads, as
// `dir/sub/name` (`sub` created; none when empty), owner-only; the path, or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> store(const std::filesystem::path& dir,
                                                         std::string_view sub,
                                                         const std::string& name,
                                                         std::string_view bytes);
[[nodiscard]] std::optional<std::filesystem::path> store(const std::filesystem::path& dir,
                                                         std::string_view sub,
                                                         const std::string& name,
                                                         const HttpRequest& request);
[[nodiscard]] std::optional<std::filesystem::path> store(const std::filesystem::path& dir,
                                                         std::string_view sub,
                                                         const std::string& name, BodyReader& body,
                                                         const UploadPart& part);

// `message` without the path of `dir`, which is none of the user's business.
[[nodiscard]] std::string scrub(std::string message, const std::filesystem::path& dir);

// A framed upload (upload_parts.h): its parts, and its manifest, the first part, as JSON
// (discarded when it is none).
struct FramedUpload {
  std::vector<UploadPart> parts;
  nlohmann::json manifest;
};
// The framed upload `body` reads, of at most `max_parts` parts and a manifest of at most 1 MiB;
// the error, for bad_upload, when it is not one.
[[nodiscard]] std::expected<FramedUpload, std::string> read_framed(BodyReader& body,
                                                                   std::size_t max_parts);

// The member `name` of `object` when it is a string.
[[nodiscard]] std::optional<std::string> text_member(const nlohmann::json& object,
                                                     const char* name);

// The image options that the path after `route` gives: "/LEVEL" or "/LEVEL/SIZE" (a target size
// such as 5MB); none for `route` itself.
[[nodiscard]] std::expected<std::optional<ImageOptions>, std::string> compress_options(
    std::string_view path, std::string_view route);

}  // namespace orvane::ui
