// The dashboard's routes over several files at once, answered as one zip archive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// The prefix of these routes' private directories (prefix + pid + "_" + n + "_" + a unique part).
inline constexpr std::string_view k_batch_file_prefix = "orvane_batch_";

// The most files one request takes.
inline constexpr std::size_t k_max_batch_files = 100;

// The full response when `request` is a POST to one of these routes, nullopt for any other.
// The body is upload parts (upload_parts.h): a JSON manifest {"files": [{"name": "a.pdf"}, ...]},
// then one PDF per entry.
//   /api/batch/compress   answer: a zip of STEM_compressed.pdf; as /api/batch/compress/LEVEL or
//                         /api/batch/compress/LEVEL/SIZE in an image mode, as /api/compress-pdf
//   /api/batch/extract    answer: a zip of STEM.txt (the whole text, pages separated by a form
//                         feed) and the CSV files of STEM's tables; /api/batch/extract-ocr reads
//                         scanned pages by OCR
// Files run at once on the worker budget. Two files of one name get STEM, STEM_2, STEM_3...
// The header "X-Orvane-Record" holds {"files": [...], "files_failed": N}, one entry per file in
// order: "name", the zip entries made from it ("entries") and its record, or "name" and "error";
// a file that fails never stops the others. When every file fails, or the upload is not in the
// form above, the answer is {"error": message} as JSON (200 and 400 as the file routes answer).
[[nodiscard]] std::optional<Response> route_batch_request(const HttpRequest& request);

}  // namespace orvane::ui
