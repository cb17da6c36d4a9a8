#include "ui/dashboard.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "ui/routes.h"
#include "ui/server.h"
#include "ui/stale_files.h"

namespace orvane::ui {
namespace {

// A dashboard killed in the middle of a request leaves its files; one that was last written an
// hour ago belongs to no request still running anywhere.
constexpr std::chrono::seconds k_stale_file_age = std::chrono::hours(1);

// The server that a closing console stops.
std::atomic<HttpServer*> g_serving{nullptr};

void stop_serving() {
  if (HttpServer* server = g_serving.load()) server->stop();
}

}  // namespace

std::expected<void, std::string> serve_dashboard(
    std::uint16_t port, const std::function<void(std::string_view)>& print_line,
    const DashboardLimits& limits, const std::function<void(std::uint16_t)>& on_bound) {
  auto server = HttpServer::bind(port, limits);
  if (!server) return std::unexpected(server.error());
  if (on_bound) on_bound((*server)->port());
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (!error) remove_stale_files(temporary, temporary_file_prefixes(), k_stale_file_age);
  print_line("🚀 Orvane PDF Studio Web HUD live at: http://127.0.0.1:" +
             std::to_string((*server)->port()) + "\n");
  (*server)->stop_on_signals();
  g_serving = server->get();
  platform::on_console_close(stop_serving);
  auto served = (*server)->run();
  platform::on_console_close(nullptr);
  g_serving = nullptr;
  return served;
}

}  // namespace orvane::ui
