#include "ui/dashboard.h"

#include "ui/server.h"

namespace orvane::ui {

std::expected<void, std::string> serve_dashboard(
    std::uint16_t port, const std::function<void(std::string_view)>& print_line,
    const DashboardLimits& limits) {
  auto server = HttpServer::bind(port, limits);
  if (!server) return std::unexpected(server.error());
  print_line("🚀 Orvane PDF Studio Web HUD live at: http://127.0.0.1:" + std::to_string(port) +
             "\n");
  return (*server)->run();
}

}  // namespace orvane::ui
