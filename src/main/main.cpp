// Process entry: parse the command line, run exactly one action, exit with its status.
#include <cstdio>
#include <iostream>
#include <new>
#include <string_view>

#include "engine/engine.h"
#include "main/cli.h"
#include "main/reports.h"
#include "main/styled.h"
#include "mcp/mcp_server.h"
#include "platform/platform.h"
#include "text/text.h"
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

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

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

// An engine outcome: the report on standard output, or the ERROR line and status 1.
template <typename T, typename Render>
int report(const Outcome<T>& outcome, bool colour, Render render) {
  if (!outcome) {
    print_err(render_error_line(outcome.error(), colour));
    return 1;
  }
  print_out(render(*outcome));
  return 0;
}

int run(const Cli& cli, bool colour) {
  if (!cli.command || std::holds_alternative<UiCommand>(*cli.command)) {
    const std::uint16_t port = effective_port(cli);
    print_out(render_banner(port, colour));
    start_update_checks();
    const auto served = ui::serve_dashboard(port, [](std::string_view line) { print_out(line); });
    print_err("Error: " + (served ? std::string("dashboard stopped") : served.error()) + "\n");
    return 1;
  }
  const CliCommand& command = *cli.command;
  if (const auto* merge = std::get_if<MergeCommand>(&command)) {
    print_out(render_merge_announcement(merge->files.size(), merge->output, colour));
    return report(merge_pdfs(merge->files, merge->output), colour,
                  [&](const MergeResult& r) { return render_merge_report(r, colour); });
  }
  if (const auto* split = std::get_if<SplitCommand>(&command)) {
    print_out(render_split_announcement(split->file, split->output_dir, colour));
    return report(split_pdf(split->file, split->output_dir, split->pages), colour,
                  [&](const SplitResult& r) { return render_split_report(r, colour); });
  }
  if (const auto* compress = std::get_if<CompressCommand>(&command)) {
    const std::filesystem::path output =
        compress->output.value_or(default_compress_output(compress->file));
    print_out(render_compress_announcement(compress->file, colour));
    return report(compress_pdf(compress->file, output), colour, [&](const CompressResult& r) {
      return render_compress_report(r, output, colour);
    });
  }
  if (const auto* extract = std::get_if<ExtractCommand>(&command)) {
    print_out(render_extract_announcement(extract->file, colour));
    return report(extract_pdf_text(extract->file), colour,
                  [&](const ExtractResult& r) { return render_extract_report(r, colour); });
  }
  if (const auto* tables = std::get_if<TablesCommand>(&command)) {
    if (!tables->json) {
      print_out(render_tables_announcement(tables->file, tables->output_dir, colour));
    }
    const auto found = extract_pdf_tables(tables->file, tables->pages);
    if (!found) return report(found, colour, [](const TablesResult&) { return std::string(); });
    const auto saved =
        save_tables_csv(*found, tables->output_dir, file_stem_or(tables->file, "tables"));
    return report(saved, colour, [&](const std::vector<std::string>& files) {
      return tables->json ? to_indented_json(*found) + "\n"
                          : render_tables_report(*found, files, colour);
    });
  }
  if (const auto* info = std::get_if<InfoCommand>(&command)) {
    return report(inspect_pdf(info->file), colour,
                  [&](const InfoResult& r) { return render_info_report(r, colour); });
  }
  // mcp: standard output carries protocol lines only. Unhooked from C stdio, the C++ streams read
  // and write the descriptors directly, so a failed read is reported instead of looking like the
  // end of input; a closed pipe becomes a write error instead of a signal.
  std::ios::sync_with_stdio(false);
  platform::ignore_broken_pipe();
  const auto served = mcp::run_mcp_server(std::cin, std::cout);
  if (!served) {
    print_err("Error: " + text::debug_quoted("MCP Server error: " + served.error()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orvane::cli

namespace {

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
  return cli::run(std::get<cli::Cli>(parsed), colour);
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
