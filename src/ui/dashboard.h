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

// Bounds on what the dashboard may cost. A request head (with its blank line) longer than
// `max_head_bytes` is answered 431, a declared body longer than `max_body_bytes` 413, both before
// the body is read. A body beyond `max_body_in_memory` is written to a private temporary file as
// it arrives, and refused (507) before any of it is read when the disk would keep fewer than
// `keep_free_disk_bytes` free once it is written. A connection that neither sends nor takes a
// byte for `idle_timeout`, that has not sent its whole head `head_timeout` after it was accepted,
// or whose body, `body_timeout` after its head, falls behind `min_body_rate` bytes a second, is
// closed. Beyond `max_connections` open at once, new connections wait in the listen
// backlog.
// API requests run on `engine_workers` threads apart from the network threads (0: one per logical
// processor). A request whose body is complete when `max_waiting` API requests are already
// admitted beyond the busy workers, or whose body would take the bodies of all admitted requests
// past `max_bytes_in_flight`, is answered 503; a body still arriving holds no place.
struct DashboardLimits {
  std::size_t max_head_bytes = std::size_t{1} << 20;
  std::uint64_t max_body_bytes = std::uint64_t{4} << 30;
  std::size_t max_body_in_memory = 64 * 1024;
  // Room for what the engine writes beside the upload, and for everyone else on the disk.
  std::uint64_t keep_free_disk_bytes = std::uint64_t{256} << 20;
  // A browser sends an upload from its own memory or disk over the loopback at hundreds of MB/s;
  // a body behind 1 MB/s after half a minute is no upload but a held connection.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
  std::uint64_t min_body_rate = 1 << 20;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // A browser or curl sends its whole head in one packet; ten seconds is far beyond any of them,
  // and short enough that slow heads cannot hold every connection for long.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // A page opens a handful of connections; 256 leaves room for scripts and load tests while the
  // descriptors and buffers of idle connections stay bounded.
  std::size_t max_connections = 256;
  unsigned engine_workers = 0;
  // Enough for many uploads queued by a script or a benchmark, with the wait still bounded.
  std::size_t max_waiting = 64;
  // The bodies of the admitted requests, on disk, together: two uploads of the largest size.
  std::uint64_t max_bytes_in_flight = std::uint64_t{8} << 30;
};

// Binds 127.0.0.1:port, tells `on_bound` (when given) the port it listens on (the one the system
// chose when `port` is 0), hands the "live at" line with that port (ending in a line feed) to
// `print_line`, then serves until accepting fails or the process is asked to stop (SIGINT,
// SIGTERM; on Windows also the console closed): then it stops accepting, lets the engine work
// under way end and removes every file of its requests. Returns success after a stop, else the
// debug form of the operating-system error, such as
// `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`.
[[nodiscard]] std::expected<void, std::string> serve_dashboard(
    std::uint16_t port, const std::function<void(std::string_view)>& print_line,
    const DashboardLimits& limits = {}, const std::function<void(std::uint16_t)>& on_bound = {});

}  // namespace orvane::ui
