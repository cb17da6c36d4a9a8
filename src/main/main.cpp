// Process entry: parse the command line, run exactly one action, exit with its status.
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <string_view>

#include "engine/engine.h"
#include "main/cli.h"
#include "main/progress_line.h"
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

using Print = void (*)(std::string_view);

// An engine outcome: the report (with --json, the record's JSON line on standard output and
// nothing else), or the ERROR line and status 1.
template <typename T, typename Render>
int report(const Outcome<T>& outcome, const ResultOptions& options, bool colour, Render render,
           Print print = print_out) {
  if (!outcome) {
    print_err(render_error_line(outcome.error(), colour));
    return 1;
  }
  if (options.json) {
    print_out(to_compact_json(*outcome) + "\n");
    return 0;
  }
  print(render(*outcome));
  return 0;
}

// The progress line of a long command: on standard error, only when it is a terminal, never
// with --json.
std::unique_ptr<TerminalProgress> progress_line(const ResultOptions& options, std::string activity,
                                                std::string unit) {
  if (options.json || !platform::stderr_is_terminal()) return nullptr;
  return std::make_unique<TerminalProgress>(std::move(activity), std::move(unit),
                                            [](std::string_view text) { print_err(text); });
}

RunOptions run_options(const ResultOptions& options,
                       const std::unique_ptr<TerminalProgress>& progress) {
  RunOptions run;
  run.password = options.password;
  run.progress = progress.get();
  return run;
}

// Runs `operation` with the command's options and its progress line, which is gone before the
// report is printed.
template <typename Operation>
auto with_progress(const ResultOptions& options, std::string activity, std::string unit,
                   Operation operation) {
  const auto progress = progress_line(options, std::move(activity), std::move(unit));
  auto outcome = operation(run_options(options, progress));
  if (progress) progress->finish();
  return outcome;
}

// extract: the report, and with -o the whole text in a file or on standard output (the
// announcement and report then go to standard error, so that standard output holds the text).
int run_extract(const ExtractCommand& extract, bool colour) {
  const ResultOptions& options = extract.options;
  const bool text_to_stdout = extract.text_output == std::filesystem::path("-");
  const Print say = text_to_stdout ? print_err : print_out;
  if (!options.json) say(render_extract_announcement(extract.file, colour));
  const auto outcome = with_progress(options, "Extracting", "pages", [&](const RunOptions& run) {
    if (!extract.text_output) return extract_pdf_text(extract.file, run);
    auto text = extract_document_text(extract.file, std::nullopt, run);
    if (!text) return Outcome<ExtractResult>(std::unexpected(std::move(text.error())));
    const std::string all = joined_text(*text);
    if (text_to_stdout) {
      print_out(all);
    } else if (auto saved = save_text(all, *extract.text_output); !saved) {
      return Outcome<ExtractResult>(std::unexpected(std::move(saved.error())));
    }
    return Outcome<ExtractResult>(std::move(text->record));
  });
  const int status = report(
      outcome, options, colour,
      [&](const ExtractResult& r) { return render_extract_report(r, colour); }, say);
  if (status == 0 && !options.json && extract.text_output && !text_to_stdout) {
    say(render_text_saved(*extract.text_output, colour));
  }
  return status;
}

// render: the images written into the output directory.
int run_render(const RenderCommand& render, bool colour) {
  const ResultOptions& options = render.options;
  if (!options.json) {
    print_out(
        render_render_announcement(render.file, render.output_dir, render.settings.dpi, colour));
  }
  const auto outcome = with_progress(options, "Rendering", "pages", [&](const RunOptions& run) {
    return render_pdf(render.file, render.output_dir, render.pages, render.settings, run);
  });
  return report(outcome, options, colour,
                [&](const RenderResult& r) { return render_render_report(r, colour); });
}

int run_rotate(const RotateCommand& rotate, bool colour) {
  const ResultOptions& options = rotate.options;
  if (!options.json) print_out(render_rotate_announcement(rotate.file, rotate.angle, colour));
  const auto outcome = with_progress(options, "Rotating", "steps", [&](const RunOptions& run) {
    return rotate_pdf_pages(rotate.file, rotate.output, rotate.pages, rotate.angle, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_rotate_report(r, colour); });
}

// delete: removing every page is a usage error, told before anything is written.
int run_delete(const DeleteCommand& remove, bool colour) {
  const ResultOptions& options = remove.options;
  RunOptions look;
  look.password = options.password;
  if (const auto info = inspect_pdf(remove.file, look)) {
    const auto total =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(info->total_pages, UINT32_MAX));
    if (total > 0 && selected_pages(remove.pages, total).size() == total) {
      print_err("error: --pages: \"" + remove.pages + "\" selects every page of " +
                display_path(remove.file) +
                ", and a PDF needs at least one page (delete fewer pages)\n");
      return 2;
    }
  }
  if (!options.json) print_out(render_delete_announcement(remove.file, colour));
  const auto outcome = with_progress(options, "Deleting", "steps", [&](const RunOptions& run) {
    return delete_pdf_pages(remove.file, remove.output, remove.pages, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_delete_report(r, colour); });
}

int run_reorder(const ReorderCommand& reorder, bool colour) {
  const ResultOptions& options = reorder.options;
  if (!options.json) print_out(render_reorder_announcement(reorder.file, colour));
  const auto outcome = with_progress(options, "Reordering", "steps", [&](const RunOptions& run) {
    return reorder_pdf_pages(reorder.file, reorder.output, reorder.order, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_reorder_report(r, colour); });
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
    const ResultOptions& options = merge->options;
    if (!options.json)
      print_out(render_merge_announcement(merge->files.size(), merge->output, colour));
    std::vector<MergeInput> inputs;
    for (std::size_t i = 0; i < merge->files.size(); ++i) {
      inputs.push_back({merge->files[i], i < merge->pages.size() ? merge->pages[i] : std::nullopt});
    }
    const auto outcome = with_progress(options, "Merging", "files", [&](const RunOptions& run) {
      return merge_pdf_pages(inputs, merge->output, run);
    });
    const int status = report(outcome, options, colour,
                              [&](const MergeResult& r) { return render_merge_report(r, colour); });
    if (status == 0 && !options.json && !options.password.empty()) {
      print_out(render_unencrypted_note(colour));
    }
    return status;
  }
  if (const auto* split = std::get_if<SplitCommand>(&command)) {
    const ResultOptions& options = split->options;
    if (!options.json) print_out(render_split_announcement(split->file, split->output_dir, colour));
    const auto outcome = with_progress(options, "Splitting", "pages", [&](const RunOptions& run) {
      return split_pdf(split->file, split->output_dir, split->pages, run);
    });
    const int status = report(outcome, options, colour,
                              [&](const SplitResult& r) { return render_split_report(r, colour); });
    if (status == 0 && !options.json && !options.password.empty()) {
      print_out(render_unencrypted_note(colour));
    }
    return status;
  }
  if (const auto* compress = std::get_if<CompressCommand>(&command)) {
    const ResultOptions& options = compress->options;
    const std::filesystem::path output =
        compress->output.value_or(default_compress_output(compress->file));
    if (!options.json) print_out(render_compress_announcement(compress->file, colour));
    const auto outcome = with_progress(options, "Compressing", "steps", [&](const RunOptions& run) {
      return compress_pdf(compress->file, output, run);
    });
    return report(outcome, options, colour, [&](const CompressResult& r) {
      return render_compress_report(r, output, colour);
    });
  }
  if (const auto* extract = std::get_if<ExtractCommand>(&command)) {
    return run_extract(*extract, colour);
  }
  if (const auto* tables = std::get_if<TablesCommand>(&command)) {
    if (!tables->json) {
      print_out(render_tables_announcement(tables->file, tables->output_dir, colour));
    }
    // tables prints its own JSON (the indented record) in place of the report.
    const auto found = extract_pdf_tables(tables->file, tables->pages);
    if (!found) {
      print_err(render_error_line(found.error(), colour));
      return 1;
    }
    const auto saved =
        save_tables_csv(*found, tables->output_dir, file_stem_or(tables->file, "tables"));
    if (!saved) {
      print_err(render_error_line(saved.error(), colour));
      return 1;
    }
    print_out(tables->json ? to_indented_json(*found) + "\n"
                           : render_tables_report(*found, *saved, colour));
    return 0;
  }
  if (const auto* render = std::get_if<RenderCommand>(&command)) return run_render(*render, colour);
  if (const auto* rotate = std::get_if<RotateCommand>(&command)) return run_rotate(*rotate, colour);
  if (const auto* remove = std::get_if<DeleteCommand>(&command)) return run_delete(*remove, colour);
  if (const auto* reorder = std::get_if<ReorderCommand>(&command))
    return run_reorder(*reorder, colour);
  if (const auto* info = std::get_if<InfoCommand>(&command)) {
    RunOptions run;
    run.password = info->options.password;
    return report(inspect_pdf(info->file, run), info->options, colour,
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
