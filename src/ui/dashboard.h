// The web dashboard: HTTP/1.1 on 127.0.0.1, its routes and the page built into the executable.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::ui {

// Binds 127.0.0.1:port, hands the "live at" line to `print_line`, then serves until accepting
// fails. Returns only with an error: the debug form of the operating-system error.
[[nodiscard]] std::expected<void, std::string> serve_dashboard(
    std::uint16_t port, const std::function<void(std::string_view)>& print_line);

}  // namespace orvane::ui
