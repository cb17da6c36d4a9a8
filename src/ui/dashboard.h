// The web dashboard: HTTP/1.1 on 127.0.0.1, its routes and the page built into the executable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::ui {

// Bounds on what one connection may cost. A request head (with its blank line) longer than
// `max_head_bytes` is answered 431, a declared body longer than `max_body_bytes` 413, both before
// the body is read; a connection that neither sends nor takes a byte for `idle_timeout` is closed.
struct DashboardLimits {
  std::size_t max_head_bytes = std::size_t{1} << 20;
  std::uint64_t max_body_bytes = std::uint64_t{512} << 20;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

// Binds 127.0.0.1:port, hands the "live at" line (ending in a line feed) to `print_line`, then
// serves until accepting fails. Returns only with an error: the debug form of the operating-system
// error, such as `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`.
[[nodiscard]] std::expected<void, std::string> serve_dashboard(
    std::uint16_t port, const std::function<void(std::string_view)>& print_line,
    const DashboardLimits& limits = {});

}  // namespace orvane::ui
