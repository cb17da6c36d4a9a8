// ui, and the program without a subcommand: the dashboard, with update checks in the background.
#include <string>
#include <tuple>

#include "main/commands/commands.h"
#include "main/commands/console.h"
#include "ui/dashboard.h"
#include "updater/update_schedule.h"

// The update service and the publisher's key are build settings; empty means no update checks.
#ifndef ORVANE_UPDATE_URL
#define ORVANE_UPDATE_URL ""
#endif
#ifndef ORVANE_UPDATE_PUBLIC_KEY
#define ORVANE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef ORVANE_UPDATE_REQUIRE_RELEASE_SIGNATURE
#define ORVANE_UPDATE_REQUIRE_RELEASE_SIGNATURE 1
#endif

namespace orvane::cli {
namespace {

// The dashboard's update checks, in the background; the updater's lines end up on the console.
void start_update_checks() {
  updater::UpdaterSettings settings;
  settings.public_key_hex = ORVANE_UPDATE_PUBLIC_KEY;
  settings.require_release_signature = ORVANE_UPDATE_REQUIRE_RELEASE_SIGNATURE != 0;
  settings.sink = [](updater::LineStream stream, const std::string& line) {
    (stream == updater::LineStream::err ? print_err : print_out)(line + "\n");
  };
  std::ignore = updater::start_update_schedule(ORVANE_UPDATE_URL, std::move(settings));
}

}  // namespace

int run_ui(const UiCommand& ui, bool colour) {
  // The banner names the port: the system's choice for port 0 is known once it is bound.
  if (ui.port != 0) print_out(render_banner(ui.port, colour));
  start_update_checks();
  const auto served = ui::serve_dashboard(
      ui.port, [](std::string_view line) { print_out(line); }, {},
      [&](std::uint16_t bound) {
        if (ui.port == 0) print_out(render_banner(bound, colour));
      });
  if (served) return 0;  // asked to stop
  print_err("Error: " + served.error() + "\n");
  return 1;
}

}  // namespace orvane::cli
