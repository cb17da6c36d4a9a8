// Dashboard routes that hand results back as files: the compressed PDF, the whole text, a merged
// PDF and split pages. Uploads are kept in a private temporary directory that is removed, with
// everything written into it, before the answer leaves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// The prefixes of the routes' private directories (prefix + pid + "_" + n + "_" + a unique part).
inline constexpr std::string_view k_compress_file_prefix = "orvane_comp_";
inline constexpr std::string_view k_text_file_prefix = "orvane_text_";
inline constexpr std::string_view k_merge_file_prefix = "orvane_merge_";
inline constexpr std::string_view k_split_file_prefix = "orvane_split_";
inline constexpr std::string_view k_ocr_file_prefix = "orvane_ocr_";
inline constexpr std::string_view k_pages_file_prefix = "orvane_pages_";

// The most PDFs one merge upload may carry; each becomes a file of the request's directory and
// an input the engine opens.
inline constexpr std::size_t k_max_merge_files = 1000;

// The full response when `request` is a POST to one of these routes, nullopt for any other:
//   /api/compress-pdf  body: a PDF; answer: the compressed PDF ("application/pdf"); as
//                      /api/compress-pdf/LEVEL or /api/compress-pdf/LEVEL/SIZE, in the image
//                      mode LEVEL (lossless, print, ebook, screen), aiming at SIZE ("5MB")
//   /api/text          body: a PDF; answer: its text, pages separated by a form feed
//                      ("text/plain; charset=utf-8")
//   /api/merge         body: upload parts (upload_parts.h): a JSON manifest
//                      {"files": [{"name": "a.pdf", "pages": "1-3"}, ...]}, then one PDF per
//                      entry; answer: the merged PDF
//   /api/split         body: upload parts: {"name": "a.pdf", "pages": "1-3", "as": "zip" | "pdf"},
//                      then the PDF; answer: a zip of one-page PDFs named as the command line
//                      names them ("application/zip"), or the chosen pages as one PDF
//   /api/pages         body: upload parts: {"name": "a.pdf", "pages": [{"page": 3, "turn": 90},
//                      ...]}, then the PDF; answer: the PDF with exactly those pages, in that
//                      order, each turned clockwise by its "turn" (0, 90, 180, 270)
// A merge takes at most k_max_merge_files PDFs. Each answer carries the operation's record as
// compact JSON, ASCII only, in the header "X-Orvane-Record". A failure answers {"error": message}
// as JSON: 200 for the engine's errors, 400 for an upload not in the form above.
[[nodiscard]] std::optional<Response> route_file_request(const HttpRequest& request);

}  // namespace orvane::ui
