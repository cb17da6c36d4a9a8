// What the dashboard does with a request: the page, three API routes over temporary files, or
// "Not Found".
#pragma once

#include <string>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// The full response for `request`. "/" and "/index.html" serve the page whatever the method;
// "POST" (exactly) on "/api/info", "/api/extract" or "/api/compress" runs the engine on the body,
// stored in the temporary directory under a name of its own and always deleted afterwards, and
// answers 200 with the record or {"error": ...}; an upload that cannot be stored gets 404, as does
// everything else. Safe to call from several threads at once.
[[nodiscard]] std::string route_request(const HttpRequest& request);

// The page, as built into the executable.
[[nodiscard]] std::string_view dashboard_page();

}  // namespace orvane::ui
