// What the dashboard does with a request: the page, three API routes over temporary files, or
// "Not Found".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// The full response for `request`. "/" and "/index.html" serve the page whatever the method;
// "POST" (exactly) on "/api/info", "/api/extract" or "/api/compress" runs the engine on the body,
// stored as "upload.pdf" in a private temporary directory of its own (random name, owner only)
// and always deleted afterwards, and answers 200 with the record or {"error": ...} (where the
// files are named "upload.pdf" and "output.pdf", never by path); an upload that cannot be stored
// gets 500 with {"error": ...}; everything else gets 404. Safe to call from several threads at
// once. The server runs every "/api/" path on its engine workers, the others on its network
// threads.
[[nodiscard]] Response route_request(const HttpRequest& request);

// The page, as built into the executable.
[[nodiscard]] std::string_view dashboard_page();

// The prefixes of every private directory the routes and the request reader create (prefix + pid
// + "_" + n + "_" + a unique part): a route that adds one lists it here, so that what a killed
// dashboard left is found.
[[nodiscard]] std::span<const std::string_view> temporary_file_prefixes();

}  // namespace orvane::ui
