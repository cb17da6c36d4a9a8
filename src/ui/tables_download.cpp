#include "ui/tables_download.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "text/text.h"
#include "ui/zip_library.h"

namespace orvane::ui {
namespace {

// The zip archive of `names[i]` holding `texts[i]`, made in memory.
std::expected<std::string, std::string> zip_texts(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& texts) {
  const ZipLibrary* const library = zip_library();
  if (library == nullptr) return std::unexpected(std::string("cannot load libzip"));
  const ZipLibrary& lib = *library;
  zip_error_t error;
  lib.error_init(&error);
  // Null data and length 0 make an empty source that libzip grows as it writes.
  zip_source_t* buffer = lib.source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    std::string message = lib.error_strerror(&error);
    lib.error_fini(&error);
    return std::unexpected(message);
  }
  // Closing the archive gives up its own reference to the source, so this second one keeps the
  // finished bytes alive.
  lib.source_keep(buffer);  // read back after the archive is closed
  const auto fail = [&](std::string message) {
    lib.source_free(buffer);
    lib.error_fini(&error);
    return std::unexpected(std::move(message));
  };
  zip_t* archive = lib.open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail(lib.error_strerror(&error));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last argument 0 leaves the data with the caller. libzip reads it when the archive is
    // closed, so `texts` must stay unchanged until then.
    zip_source_t* file = lib.source_buffer(archive, texts[i].data(), texts[i].size(), 0);
    if (file == nullptr ||
        lib.file_add(archive, names[i].c_str(), file, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // A successful add hands the source to the archive; after a failed one it is still ours to
      // free.
      if (file != nullptr) lib.source_free(file);
      // The text belongs to the archive, so it is copied before discard destroys it.
      std::string message = lib.strerror(archive);
      lib.discard(archive);
      return fail(message);
    }
  }
  if (lib.close(archive) < 0) {
    std::string message = lib.strerror(archive);
    lib.discard(archive);
    return fail(message);
  }
  std::string bytes;
  zip_stat_t stat;
  // Asked after the close, so the size is that of the complete archive.
  if (lib.source_stat(buffer, &stat) < 0 || lib.source_open(buffer) < 0) {
    return fail("cannot read the archive back");
  }
  bytes.resize(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = lib.source_read(buffer, bytes.data(), stat.size);
  lib.source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    return fail("cannot read the archive back");
  }
  lib.source_free(buffer);
  lib.error_fini(&error);
  return bytes;
}

}  // namespace

std::string stem_from_path(std::string_view path, std::string_view route) {
  std::string stem;
  if (path.starts_with(route) && path.size() > route.size() + 1 && path[route.size()] == '/') {
    const std::string_view encoded = path.substr(route.size() + 1);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      char c = encoded[i];
      if (c == '%' && i + 2 < encoded.size() && text::hex_value(encoded[i + 1]) >= 0 &&
          text::hex_value(encoded[i + 2]) >= 0) {
        c = static_cast<char>(text::hex_value(encoded[i + 1]) * 16 +
                              text::hex_value(encoded[i + 2]));
        i += 2;
      }
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') continue;
      stem += c;
    }
  }
  // A name as file systems and zip archives take it: cut whole characters to fit.
  if (stem.size() > k_max_stem_bytes) {
    std::size_t cut = k_max_stem_bytes;
    while (cut > 0 && text::is_continuation_byte(static_cast<unsigned char>(stem[cut]))) --cut;
    stem.resize(cut);
  }
  if (stem.empty() || stem == "." || stem == ".." || !text::is_valid_utf8(stem)) return "tables";
  return stem;
}

std::string tables_json(const TablesResult& result, std::string_view stem) {
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(to_compact_json(result));
  record["files"] = table_file_names(result, stem);
  // With `replace`, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Download, std::string> tables_download(const TablesResult& result,
                                                     std::string_view stem) {
  if (result.tables.empty()) return std::unexpected(std::string("No table was found"));
  if (result.tables.size() == 1) {
    return Download{"text/csv; charset=utf-8", table_csv(result.tables.front())};
  }
  std::vector<std::string> texts;
  // Same order as the names, because zip_texts pairs the two lists by index.
  for (const Table& table : result.tables) texts.push_back(table_csv(table));
  auto bytes = zip_texts(table_file_names(result, stem), texts);
  if (!bytes) return std::unexpected(bytes.error());
  return Download{"application/zip", std::move(*bytes)};
}

}  // namespace orvane::ui
