// The listener behind serve_dashboard: a bound socket that accepts until it fails or is stopped.
// Split out so that tests can run a server in the test process, on a port of their choosing
// (0 for any free one) and with small limits.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "ui/dashboard.h"

namespace orvane::ui {

// `Os { code: N, kind: Kind, message: "text" }`, as the command line reports a dashboard failure.
[[nodiscard]] std::string os_error_debug(const std::error_code& error);

class HttpServer {
 public:
  // Binds 127.0.0.1:port with a backlog of 128; the error is in os_error_debug form.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> bind(
      std::uint16_t port, const DashboardLimits& limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (differs from the one asked for when that was 0).
  [[nodiscard]] std::uint16_t port() const;

  // Accepts connections, each handled as its own task on one worker thread per logical processor,
  // until accepting fails (the error, in os_error_debug form) or stop() is called (success).
  // The engine work under way is let finish; connections still open when it returns are closed
  // when the server is destroyed, and the files of their requests removed.
  [[nodiscard]] std::expected<void, std::string> run();

  // Ends run() from any thread.
  void stop();

  // Has SIGINT and SIGTERM end run() as stop() does (once: a second signal has its default
  // effect again, ending the process at once). Call before run().
  void stop_on_signals();

 private:
  struct State;
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::ui
