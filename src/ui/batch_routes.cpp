#include "ui/batch_routes.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/workers.h"
#include "text/text.h"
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

constexpr std::string_view k_compress_route = "/api/batch/compress";

// One uploaded file: its name as the browser gave it (made safe), the stem its outputs are named
// by (unique within the request), and what became of it.
struct Item {
  std::string name;
  std::string stem;
  UploadPart part;
  std::vector<ZipEntry> entries;
  ordered_json record;  // the record's members, or "error"
};

// What one file is turned into: the entries it adds under `out`, and its record; or an error
// message (paths not yet scrubbed).
using Work = std::function<std::expected<ordered_json, std::string>(
    const fs::path& input, const fs::path& out, Item& item)>;

std::expected<ordered_json, std::string> compressed(const fs::path& input, const fs::path& out,
                                                    Item& item, const RunOptions& options) {
  const fs::path output = out / path_from_utf8(item.stem + "_compressed.pdf");
  const auto result = compress_pdf(input, output, options);
  if (!result) return std::unexpected(result.error().message);
  item.entries.push_back({item.stem + "_compressed.pdf", output});
  return ordered_json::parse(to_compact_json(*result));
}

// The whole text as STEM.txt and each table as its CSV file.
std::expected<ordered_json, std::string> extracted(const fs::path& input, const fs::path& out,
                                                   Item& item, const RunOptions& options) {
  const auto text = extract_document_text(input, std::nullopt, options);
  if (!text) return std::unexpected(text.error().message);
  const auto text_file = store(out, "", item.stem + ".txt", joined_text(*text));
  if (!text_file) return std::unexpected(std::string("Cannot store the text"));
  item.entries.push_back({item.stem + ".txt", *text_file});
  ordered_json record = ordered_json::parse(to_compact_json(text->record));
  record.erase("text_preview");  // the text is in the archive

  const auto tables = extract_pdf_tables(input, std::nullopt, options);
  if (!tables) return std::unexpected(tables.error().message);
  const auto saved = save_tables_csv(*tables, out, item.stem);
  if (!saved) return std::unexpected(saved.error().message);
  for (const std::string& name : table_file_names(*tables, item.stem)) {
    item.entries.push_back({name, out / path_from_utf8(name)});
  }
  record["tables_found"] = tables->tables.size();
  return record;
}

// "a", then "a_2", "a_3"... for the stems already taken, in any letter case (the outputs share a
// folder, which may not tell "A.pdf" from "a.pdf").
std::string unique_stem(const std::string& stem, std::set<std::string>& taken) {
  const auto folded = [](std::string text) {
    for (char& c : text) c = text::ascii_lower(c);
    return text;
  };
  std::string candidate = stem;
  for (std::size_t n = 2; !taken.insert(folded(candidate)).second; ++n) {
    candidate = stem + "_" + std::to_string(n);
  }
  return candidate;
}

Response batch_route(const HttpRequest& request, const Work& work) {
  // One part more than the manifest and the files allowed is read, so that too many files are
  // told as such.
  BodyReader body(request);
  const auto upload = read_framed(body, k_max_batch_files + 2);
  if (!upload) return bad_upload(upload.error());
  const std::vector<UploadPart>& parts = upload->parts;
  const json& manifest = upload->manifest;
  const json* files =
      manifest.is_object() && manifest.contains("files") ? &manifest["files"] : nullptr;
  if (files == nullptr || !files->is_array() || files->empty() ||
      files->size() != parts.size() - 1) {
    return bad_upload("the manifest must list one entry per PDF, and at least one");
  }
  if (files->size() > k_max_batch_files) {
    return bad_upload("at most " + std::to_string(k_max_batch_files) + " files at once");
  }
  auto dir = PrivateDirectory::create(k_batch_file_prefix);
  if (!dir) return storage_failure();
  const fs::path out = dir->path() / "out";
  std::error_code error;
  if (!fs::create_directory(out, error) || error) return storage_failure();

  std::vector<Item> items(files->size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].name = safe_file_name(text_member((*files)[i], "name").value_or(""), "document.pdf");
    items[i].stem = unique_stem(file_stem_or(path_from_utf8(items[i].name), "document"), taken);
    items[i].part = parts[i + 1];
  }

  std::atomic<std::size_t> next{0};
  workers::run_workers(items.size(), [&](std::size_t, std::size_t) {
    BodyReader reader(request);  // a reader of its own for each worker
    for (std::size_t i = next++; i < items.size(); i = next++) {
      Item& item = items[i];
      const fs::path in = dir->path() / ("in_" + std::to_string(i));
      const auto input =
          store(dir->path(), "in_" + std::to_string(i), item.name, reader, item.part);
      auto record = input ? work(*input, out, item)
                          : std::unexpected(std::string("The upload cannot be stored"));
      if (record) {
        item.record = std::move(*record);
      } else {
        item.entries.clear();
        item.record = ordered_json::object(
            {{"error", scrub(scrub(std::move(record.error()), in), dir->path())}});
      }
    }
  });

  ordered_json listed = ordered_json::array();
  std::vector<ZipEntry> entries;
  std::size_t failed = 0;
  for (Item& item : items) {
    ordered_json entry = ordered_json::object({{"name", item.name}});
    if (item.record.contains("error")) {
      ++failed;
    } else {
      ordered_json names = ordered_json::array();
      for (ZipEntry& made : item.entries) {
        names.push_back(made.name);
        entries.push_back(std::move(made));
      }
      entry["entries"] = std::move(names);
    }
    entry.update(item.record);
    listed.push_back(std::move(entry));
  }
  if (failed == items.size()) {
    return error_answer(items.size() == 1 ? items[0].record["error"].get<std::string>()
                                          : "No file could be done: " +
                                                items[0].record["error"].get<std::string>());
  }
  const fs::path archive = dir->path() / "batch.zip";
  if (const auto zipped = zip_files(entries, archive); !zipped)
    return error_answer("Cannot write the zip archive: " + zipped.error());
  const ordered_json record =
      ordered_json::object({{"files", std::move(listed)}, {"files_failed", failed}});
  return file_answer("application/zip", archive,
                     record.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                     std::move(*dir));
}

}  // namespace

std::optional<Response> route_batch_request(const HttpRequest& request) {
  if (request.method != "POST") return std::nullopt;
  if (request.path == k_compress_route || request.path.starts_with("/api/batch/compress/")) {
    const auto images = compress_options(request.path, k_compress_route);
    if (!images) return error_answer(images.error());
    RunOptions options;
    options.images = *images;
    return batch_route(request, [&](const fs::path& input, const fs::path& out, Item& item) {
      return compressed(input, out, item, options);
    });
  }
  if (request.path == "/api/batch/extract" || request.path == "/api/batch/extract-ocr") {
    RunOptions options;
    if (request.path.ends_with("-ocr")) options.ocr = OcrOptions{};
    return batch_route(request, [&](const fs::path& input, const fs::path& out, Item& item) {
      return extracted(input, out, item, options);
    });
  }
  return std::nullopt;
}

}  // namespace orvane::ui
