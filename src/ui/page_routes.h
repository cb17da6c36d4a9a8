// The dashboard's thumbnails of an upload's pages. The upload is kept in a private temporary
// directory that is removed, with everything in it, before the answer leaves; the page keeps the
// thumbnails of each file it was given, so each upload is drawn once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// The prefix of the route's private directories.
inline constexpr std::string_view k_thumbnail_file_prefix = "orvane_thumb_";

// The longer side of a thumbnail, in pixels.
inline constexpr std::uint32_t k_thumbnail_pixels = 200;
// Thumbnails of at most this many pages are drawn for one upload (a few tens of MB of answer);
// "total_pages" still counts them all.
inline constexpr std::uint32_t k_max_thumbnails = 2000;

// The full response when `request` is a POST to one of these routes, nullopt for any other:
//   /api/thumbnails        body: a PDF; answer: {"total_pages": N, "thumbnails": [{"page": 1,
//                          "width": px, "height": px, "png": base64}, ...]}, every page up to
//                          k_max_thumbnails
//   /api/thumbnails/first  the same for the first page alone
// A failure answers {"error": message} as JSON (200), never naming the temporary directory.
[[nodiscard]] std::optional<std::string> route_page_request(const HttpRequest& request);

}  // namespace orvane::ui
