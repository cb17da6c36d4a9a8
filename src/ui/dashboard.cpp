#include "dashboard.h"

namespace orvane::ui {

std::expected<void, std::string> serve_dashboard(
    std::uint16_t /*port*/, const std::function<void(std::string_view)>& /*print_line*/) {
  return std::unexpected(std::string("the dashboard is not available yet"));
}

}  // namespace orvane::ui
