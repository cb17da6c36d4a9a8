// The dashboard's table answers: the record with the names its CSV files get, and the files
// themselves (one CSV, or a zip of them when there are several).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace orvane::ui {

// The longest stem kept, in bytes: its CSV names ("<stem>_p001_t01.csv") stay within the 255
// bytes a file name may have.
inline constexpr std::size_t k_max_stem_bytes = 200;

// The file stem the page sends after the route's path ("/api/tables/<stem>"): percent-decoded,
// without path separators or control characters, cut to k_max_stem_bytes; "tables" when empty
// or not valid UTF-8.
[[nodiscard]] std::string stem_from_path(std::string_view path, std::string_view route);

// The record as compact JSON with "files": the CSV name of each table, as the command line
// names them for `stem`.
[[nodiscard]] std::string tables_json(const TablesResult& result, std::string_view stem);

struct Download {
  std::string content_type;  // "text/csv; charset=utf-8" or "application/zip"
  std::string bytes;
};

// One table: its CSV. Several: a zip archive of their CSV files (stored in document order).
// No table: an error. The error of a failed archive is libzip's text.
[[nodiscard]] std::expected<Download, std::string> tables_download(const TablesResult& result,
                                                                   std::string_view stem);

}  // namespace orvane::ui
