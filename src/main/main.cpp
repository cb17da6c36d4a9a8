// Process entry: parse the command line, run exactly one action, exit with its status.
#include <cstdio>
#include <exception>
#include <new>

#include "main/cli.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"
#include "main/reports.h"
#include "main/styled.h"
#include "platform/platform.h"

namespace {

// Merge, and the dashboard and the MCP server, which run merges: the large blocks of one input
// after another go back to the system as they are freed (about 1.7 MB less peak memory on the
// merge benchmark's subset, at no measurable cost in time).
bool runs_merges(const orvane::cli::Cli& cli) {
  using namespace orvane::cli;
  return !cli.command || std::holds_alternative<UiCommand>(*cli.command) ||
         std::holds_alternative<MergeCommand>(*cli.command) ||
         std::holds_alternative<McpCommand>(*cli.command);
}

int run_main(int argc, char** argv, bool& colour) {
  using namespace orvane;
  platform::prepare_console();
  const auto parsed = cli::parse_command_line(platform::utf8_arguments(argc, argv));
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    cli::print_out(exit->out);
    cli::print_err(exit->err);
    return exit->status;
  }
  colour = cli::decide_colour(platform::environment, platform::stdout_is_terminal());
  const auto& command_line = std::get<cli::Cli>(parsed);
  if (runs_merges(command_line)) platform::tune_allocator();
  return cli::run_command(command_line, colour);
}

// The last resort for a failure that nothing else caught: the ERROR line and status 1, never an
// abort.
int fail_with(const char* what, bool colour) noexcept {
  try {
    orvane::cli::print_err(orvane::cli::render_error_line(what, colour));
  } catch (...) {
    std::fputs("ERROR: out of memory\n", stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool colour = false;
  try {
    return run_main(argc, argv, colour);
  } catch (const std::bad_alloc&) {
    return fail_with("out of memory", colour);
  } catch (const std::exception& error) {
    return fail_with(error.what(), colour);
  } catch (...) {
    return fail_with("unexpected failure", colour);
  }
}
