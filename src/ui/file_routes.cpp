#include "ui/file_routes.h"

#include <cctype>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "ui/body_file.h"
#include "ui/file_answers.h"
#include "ui/private_dir.h"
#include "ui/upload_parts.h"
#include "ui/zip_archive.h"

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view k_record_header = "X-Orvane-Record";
// The manifest of a framed upload is a short JSON text: a line per file at most.
constexpr std::size_t k_max_manifest_bytes = 1 << 20;

// `response` with `name: value` added after its other headers.
std::string with_header(std::string response, std::string_view name, std::string_view value) {
  // The first blank line ends the head, so a body with the same bytes is not touched. The value is
  // inserted as it is and must hold no line break; header_json provides that.
  const std::size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  response.insert(end, "\r\n" + std::string(name) + ": " + std::string(value));
  return response;
}

// A record's compact JSON with every character beyond ASCII escaped, fit for a header.
std::string header_json(const std::string& compact) {
  const ordered_json value = ordered_json::parse(compact, nullptr, false);
  if (value.is_discarded()) return "{}";
  return value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

// `dir/sub/name` for a file about to be stored, `sub` made first; nullopt when it cannot be.
std::optional<fs::path> place(const fs::path& dir, std::string_view sub, const std::string& name) {
  fs::path folder = dir;
  if (!sub.empty()) {
    folder /= path_from_utf8(sub);
    std::error_code error;
    if (!fs::create_directory(folder, error) || error) return std::nullopt;
  }
  return folder / path_from_utf8(name);
}

}  // namespace

Response file_answer(std::string_view content_type, const fs::path& path, const std::string& record,
                     PrivateDirectory dir) {
  auto keep = std::make_shared<const PrivateDirectory>(std::move(dir));
  Response response = file_response(200, content_type, path, std::move(keep));
  response.bytes = with_header(std::move(response.bytes), k_record_header, header_json(record));
  return response;
}

std::string error_answer(std::string_view message) {
  return json_response(error_json(message));
}

std::string bad_upload(std::string_view message) {
  return http_response(
      400, "application/json",
      error_json("The upload is not in the expected form: " + std::string(message)));
}

std::string storage_failure() {
  return error_answer("The upload cannot be stored in the temporary directory");
}

std::string bytes_answer(std::string_view content_type, std::string_view bytes,
                         const std::string& record) {
  return with_header(http_response(200, content_type, bytes), k_record_header, header_json(record));
}

std::optional<fs::path> store(const fs::path& dir, std::string_view sub, const std::string& name,
                              std::string_view bytes) {
  auto path = place(dir, sub, name);
  if (!path || platform::create_private_file(*path, bytes) != platform::CreateOutcome::created)
    return std::nullopt;
  return path;
}

std::optional<fs::path> store(const fs::path& dir, std::string_view sub, const std::string& name,
                              const HttpRequest& request) {
  auto path = place(dir, sub, name);
  if (!path || !store_body(request, *path)) return std::nullopt;
  return path;
}

std::optional<fs::path> store(const fs::path& dir, std::string_view sub, const std::string& name,
                              BodyReader& body, const UploadPart& part) {
  auto path = place(dir, sub, name);
  if (!path || !body.copy_to(part.offset, part.size, *path)) return std::nullopt;
  return path;
}

// The path and the separator after it go, and the path alone where no name goes on from it (so
// "dir/1" is never cut out of "dir/11/a.pdf").
std::string scrub(std::string message, const fs::path& dir) {
  const std::string prefix = display_path(dir);
  const auto goes_on = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_' || c == '-' || c == '.';
  };
  for (std::size_t at = message.find(prefix); at != std::string::npos;
       at = message.find(prefix, at)) {
    const std::size_t end = at + prefix.size();
    if (end < message.size() && (message[end] == '/' || message[end] == '\\')) {
      message.erase(at, prefix.size() + 1);
    } else if (end == message.size() || !goes_on(message[end])) {
      message.erase(at, prefix.size());
    } else {
      at = end;
    }
  }
  return message;
}

std::expected<FramedUpload, std::string> read_framed(BodyReader& body, std::size_t max_parts) {
  if (!body.ok()) return std::unexpected(std::string("it cannot be read back"));
  auto parts = split_upload_parts(body, max_parts);
  if (!parts) return std::unexpected(parts.error());
  FramedUpload upload{std::move(*parts), json()};
  if (upload.parts.empty()) return upload;
  const UploadPart& first = upload.parts.front();
  if (first.size > k_max_manifest_bytes) {
    return std::unexpected("the manifest is longer than " + std::to_string(k_max_manifest_bytes) +
                           " bytes");
  }
  const auto text = body.read(first.offset, static_cast<std::size_t>(first.size));
  if (!text) return std::unexpected(std::string("it cannot be read back"));
  upload.manifest = json::parse(*text, nullptr, false);
  return upload;
}

// A member of another type counts as absent, and so does any member of something that is not an
// object. A manifest with "pages": 2 is thus treated as giving no range.
std::optional<std::string> text_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<std::optional<ImageOptions>, std::string> compress_options(std::string_view path,
                                                                         std::string_view route) {
  path.remove_prefix(route.size());
  if (path.empty()) return std::nullopt;
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  const std::string_view level_name = path.substr(0, slash);
  const auto level = image_level_named(level_name);
  if (!level) return std::unexpected("Unknown image level: " + to_valid_utf8(level_name));
  ImageOptions options;
  options.level = *level;
  if (slash != std::string_view::npos) {
    const std::string_view size = path.substr(slash + 1);
    options.target_size_bytes = parse_size(size);
    if (!options.target_size_bytes)
      return std::unexpected("Not a target size: " + to_valid_utf8(size));
  }
  return options;
}

namespace {

Response compress_route(const HttpRequest& request) {
  const auto images = compress_options(request.path, "/api/compress-pdf");
  if (!images) return error_answer(images.error());
  auto dir = PrivateDirectory::create(k_compress_file_prefix);
  if (!dir) return storage_failure();
  const auto input = store(dir->path(), "", "in.pdf", request);
  if (!input) return storage_failure();
  const fs::path output = dir->path() / "out.pdf";
  RunOptions options;
  options.images = *images;
  const auto result = compress_pdf(*input, output, options);
  if (!result) return error_answer(scrub(result.error().message, dir->path()));
  return file_answer("application/pdf", output, to_compact_json(*result), std::move(*dir));
}

// The searchable PDF of the upload: OCR of its pages without a text layer.
Response ocr_route(const HttpRequest& request) {
  auto dir = PrivateDirectory::create(k_ocr_file_prefix);
  if (!dir) return storage_failure();
  const auto input = store(dir->path(), "", "in.pdf", request);
  if (!input) return storage_failure();
  const fs::path output = dir->path() / "out.pdf";
  auto result = ocr_pdf(*input, output, std::nullopt, OcrOptions{});
  if (!result) return error_answer(scrub(result.error().message, dir->path()));
  result->source_file = "in.pdf";
  result->output_file = "out.pdf";
  return file_answer("application/pdf", output, to_compact_json(*result), std::move(*dir));
}

Response text_route(const HttpRequest& request, bool ocr) {
  auto dir = PrivateDirectory::create(k_text_file_prefix);
  if (!dir) return storage_failure();
  const auto input = store(dir->path(), "", "in.pdf", request);
  if (!input) return storage_failure();
  RunOptions options;
  if (ocr) options.ocr = OcrOptions{};
  const auto text = extract_document_text(*input, std::nullopt, options);
  if (!text) return error_answer(scrub(text.error().message, dir->path()));
  return bytes_answer("text/plain; charset=utf-8", joined_text(*text),
                      to_compact_json(text->record));
}

Response merge_route(const HttpRequest& request) {
  BodyReader body(request);
  const auto upload = read_framed(body, k_max_merge_files + 1);
  if (!upload) return bad_upload(upload.error());
  const std::vector<UploadPart>& parts = upload->parts;
  if (parts.size() < 2) return bad_upload("a manifest and at least one PDF are needed");
  const json& manifest = upload->manifest;
  const json* files =
      manifest.is_object() && manifest.contains("files") ? &manifest["files"] : nullptr;
  if (files == nullptr || !files->is_array() || files->size() != parts.size() - 1) {
    return bad_upload("the manifest must list one entry per PDF");
  }
  auto dir = PrivateDirectory::create(k_merge_file_prefix);
  if (!dir) return storage_failure();
  std::vector<MergeInput> inputs;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const json& entry = (*files)[i];
    const std::string name =
        safe_file_name(text_member(entry, "name").value_or(""), "document.pdf");
    const auto path = store(dir->path(), std::to_string(i + 1), name, body, parts[i + 1]);
    if (!path) return storage_failure();
    inputs.push_back({*path, text_member(entry, "pages")});
  }
  const fs::path output = dir->path() / "merged_output.pdf";
  auto result = merge_pdfs(inputs, output);
  if (!result) {
    std::string message = result.error().message;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      message = scrub(std::move(message), dir->path() / std::to_string(i + 1));
    }
    return error_answer(scrub(std::move(message), dir->path()));
  }
  if (result->total_pages == 0) return error_answer("The page ranges choose no page");
  result->output_file = "merged_output.pdf";
  return file_answer("application/pdf", output, to_compact_json(*result), std::move(*dir));
}

Response split_route(const HttpRequest& request) {
  BodyReader body(request);
  const auto upload = read_framed(body, 2);
  if (!upload) return bad_upload(upload.error());
  if (upload->parts.size() != 2) return bad_upload("a manifest and one PDF are needed");
  const json& manifest = upload->manifest;
  const std::string as = text_member(manifest, "as").value_or("zip");
  if (!manifest.is_object() || (as != "zip" && as != "pdf")) {
    return bad_upload("the manifest must be an object whose \"as\" is \"zip\" or \"pdf\"");
  }
  const std::string name =
      safe_file_name(text_member(manifest, "name").value_or(""), "document.pdf");
  const std::optional<std::string> pages = text_member(manifest, "pages");

  auto dir = PrivateDirectory::create(k_split_file_prefix);
  if (!dir) return storage_failure();
  const auto input = store(dir->path(), "in", name, body, upload->parts[1]);
  if (!input) return storage_failure();
  const auto scrubbed = [&](std::string message) {
    return scrub(scrub(std::move(message), dir->path() / "in"), dir->path());
  };

  if (as == "pdf") {
    const fs::path output = dir->path() / "selected.pdf";
    auto result = merge_pdfs({{*input, pages}}, output);
    if (!result) return error_answer(scrubbed(result.error().message));
    if (result->total_pages == 0) return error_answer("The page ranges choose no page");
    result->output_file = file_stem_or(path_from_utf8(name), "doc") + "_pages.pdf";
    return file_answer("application/pdf", output, to_compact_json(*result), std::move(*dir));
  }

  const fs::path out_dir = dir->path() / "pages";
  auto result = split_pdf(*input, out_dir, pages);
  if (!result) return error_answer(scrubbed(result.error().message));
  if (result->generated_files.empty()) return error_answer("The page ranges choose no page");
  std::vector<ZipEntry> entries;
  std::vector<std::string> names;
  for (const std::string& file : result->generated_files) {
    const fs::path path = path_from_utf8(file);
    entries.push_back({display_path(path.filename()), path});
    names.push_back(entries.back().name);
  }
  const fs::path archive = dir->path() / "pages.zip";
  if (const auto zipped = zip_files(entries, archive); !zipped)
    return error_answer("Cannot write the zip archive: " + zipped.error());
  result->source_file = name;
  result->generated_files = std::move(names);
  return file_answer("application/zip", archive, to_compact_json(*result), std::move(*dir));
}

Response pages_route(const HttpRequest& request) {
  BodyReader body(request);
  const auto upload = read_framed(body, 2);
  if (!upload) return bad_upload(upload.error());
  if (upload->parts.size() != 2) return bad_upload("a manifest and one PDF are needed");
  const json& manifest = upload->manifest;
  const json* listed =
      manifest.is_object() && manifest.contains("pages") ? &manifest["pages"] : nullptr;
  if (listed == nullptr || !listed->is_array())
    return bad_upload("the manifest must list the pages to keep");
  std::vector<PageChoice> pages;
  for (const json& entry : *listed) {
    const json page = entry.is_object() ? entry.value("page", json()) : json();
    const json turn = entry.is_object() ? entry.value("turn", json(0)) : json();
    if (!page.is_number_unsigned() || !turn.is_number_integer() ||
        page.get<std::uint64_t>() > UINT32_MAX) {
      return bad_upload("each page is {\"page\": number, \"turn\": degrees}");
    }
    pages.push_back({static_cast<std::uint32_t>(page.get<std::uint64_t>()),
                     static_cast<int>(turn.get<std::int64_t>() % 360)});
  }
  const std::string name =
      safe_file_name(text_member(manifest, "name").value_or(""), "document.pdf");
  auto dir = PrivateDirectory::create(k_pages_file_prefix);
  if (!dir) return storage_failure();
  const auto input = store(dir->path(), "in", name, body, upload->parts[1]);
  if (!input) return storage_failure();
  const fs::path output = dir->path() / "edited.pdf";
  auto result = arrange_pdf_pages(*input, output, pages);
  if (!result)
    return error_answer(scrub(scrub(result.error().message, dir->path() / "in"), dir->path()));
  result->source_file = name;
  result->output_file = file_stem_or(path_from_utf8(name), "doc") + "_edited.pdf";
  return file_answer("application/pdf", output, to_compact_json(*result), std::move(*dir));
}

}  // namespace

std::optional<Response> route_file_request(const HttpRequest& request) {
  if (request.method != "POST") return std::nullopt;
  if (request.path == "/api/compress-pdf" || request.path.starts_with("/api/compress-pdf/"))
    return compress_route(request);
  if (request.path == "/api/text") return text_route(request, false);
  if (request.path == "/api/text-ocr") return text_route(request, true);
  if (request.path == "/api/ocr-pdf") return ocr_route(request);
  if (request.path == "/api/merge") return merge_route(request);
  if (request.path == "/api/split") return split_route(request);
  if (request.path == "/api/pages") return pages_route(request);
  return std::nullopt;
}

}  // namespace orvane::ui
