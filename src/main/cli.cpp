#include "cli.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "engine.h"

namespace orvane::cli {
namespace {

constexpr const char* k_about =
    "Orvane PDF Studio - Lightning-fast local PDF toolkit that never leaves your machine "
    "(Zero Cloud Bills, Air-Gapped)";

const CLI::Validator k_non_empty(
    [](std::string& value) { return value.empty() ? std::string("a path must not be empty") : ""; },
    "", "NON_EMPTY");

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "orvane-pdf-studio";
  const std::string name = std::filesystem::path(args[0]).filename().string();
  return name.empty() ? "orvane-pdf-studio" : name;
}

CLI::Option* add_port(CLI::App& app, unsigned& port, const std::string& help) {
  return app.add_option("-p,--port", port, help)
      ->type_name("PORT")
      ->check(CLI::Range(0u, 65535u))
      ->capture_default_str();
}

}  // namespace

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  CLI::App app(k_about, program_name(args));
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app.set_version_flag("-V,--version", "orvane-pdf 1.0.0", "Print version");
  app.set_help_flag("-h,--help", "Print help");
  app.require_subcommand(0, 1);

  unsigned top_port = k_default_port;
  add_port(app, top_port, "Default Web HUD port if no subcommand provided");

  unsigned ui_port = k_default_port;
  CLI::App* ui = app.add_subcommand("ui", "Launch the lightweight Zero-Electron Web HUD on localhost");
  add_port(*ui, ui_port, "Port to bind the Web HUD dashboard to");

  std::vector<std::string> merge_files;
  std::string merge_output = "merged_output.pdf";
  CLI::App* merge =
      app.add_subcommand("merge", "Merge multiple PDF files into a single unified document");
  merge->add_option("FILES", merge_files, "Input PDF files to merge in sequential order")
      ->required()
      ->expected(1, -1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(k_non_empty);
  merge->add_option("-o,--output", merge_output, "Output PDF file path")
      ->type_name("OUTPUT")
      ->check(k_non_empty)
      ->capture_default_str();

  std::string split_file, split_pages, split_dir = "split_pages";
  CLI::App* split = app.add_subcommand("split", "Split a PDF file by page ranges or extract all pages");
  split->add_option("FILE", split_file, "Source PDF file")->required()->check(k_non_empty);
  CLI::Option* pages_option =
      split->add_option("-p,--pages", split_pages, "Page ranges to extract (e.g. \"1-5, 8, 12-20\")")
          ->type_name("PAGES");
  split->add_option("-o,--output-dir", split_dir, "Output directory for split PDF files")
      ->type_name("OUTPUT_DIR")
      ->check(k_non_empty)
      ->capture_default_str();

  std::string compress_file, compress_output;
  CLI::App* compress = app.add_subcommand(
      "compress", "Compress and optimize PDF file streams without visual downsampling");
  compress->add_option("FILE", compress_file, "Source PDF file to compress")
      ->required()
      ->check(k_non_empty);
  CLI::Option* compress_output_option =
      compress->add_option("-o,--output", compress_output, "Output compressed PDF file path")
          ->type_name("OUTPUT")
          ->check(k_non_empty);

  std::string extract_file;
  CLI::App* extract = app.add_subcommand(
      "extract", "Extract raw text & tables from bank statements and invoices");
  extract->add_option("FILE", extract_file, "Source PDF file")->required()->check(k_non_empty);

  std::string info_file;
  CLI::App* info = app.add_subcommand(
      "info", "Inspect PDF metadata, total pages, version, and encryption status");
  info->add_option("FILE", info_file, "Target PDF file")->required()->check(k_non_empty);

  CLI::App* mcp = app.add_subcommand(
      "mcp", "Start Model Context Protocol (MCP) stdio server for Claude Desktop / Cursor IDE");

  std::vector<std::string> help_topic;
  CLI::App* help = app.add_subcommand(
      "help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", help_topic, "The subcommand whose help to print")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  std::ostringstream out, err;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program itself
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return ParseExit{0, out.str(), err.str()};
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return ParseExit{0, out.str(), err.str()};
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    return ParseExit{0, out.str(), err.str()};
  } catch (const CLI::ParseError& e) {
    app.exit(e, out, err);
    return ParseExit{2, out.str(), err.str()};
  }

  if (help->parsed()) {
    const CLI::App* topic = &app;
    std::string usage_name = app.get_name();
    for (const std::string& name : help_topic) {
      CLI::App* next = nullptr;
      try {
        next = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr || next == help) {
        return ParseExit{2, "", "error: unrecognized subcommand '" + name + "'\n"};
      }
      topic = next;
      if (topic != &app) usage_name += " " + topic->get_name();
    }
    // App::help() would describe the "help" subcommand itself, which is the one parsed.
    return ParseExit{0, app.get_formatter()->make_help(topic, usage_name, CLI::AppFormatMode::Normal), ""};
  }

  Cli cli;
  cli.port = static_cast<std::uint16_t>(top_port);
  if (ui->parsed()) {
    cli.command = UiCommand{static_cast<std::uint16_t>(ui_port)};
  } else if (merge->parsed()) {
    MergeCommand command{{}, path_from_utf8(merge_output)};
    for (const std::string& file : merge_files) command.files.push_back(path_from_utf8(file));
    cli.command = std::move(command);
  } else if (split->parsed()) {
    std::optional<std::string> pages;
    if (pages_option->count() > 0) pages = split_pages;
    cli.command = SplitCommand{path_from_utf8(split_file), pages, path_from_utf8(split_dir)};
  } else if (compress->parsed()) {
    std::optional<std::filesystem::path> output;
    if (compress_output_option->count() > 0) output = path_from_utf8(compress_output);
    cli.command = CompressCommand{path_from_utf8(compress_file), output};
  } else if (extract->parsed()) {
    cli.command = ExtractCommand{path_from_utf8(extract_file)};
  } else if (info->parsed()) {
    cli.command = InfoCommand{path_from_utf8(info_file)};
  } else if (mcp->parsed()) {
    cli.command = McpCommand{};
  }
  return cli;
}

std::uint16_t effective_port(const Cli& cli) {
  if (!cli.command) return cli.port;
  if (const auto* ui = std::get_if<UiCommand>(&*cli.command)) return ui->port;
  return cli.port;
}

std::filesystem::path default_compress_output(const std::filesystem::path& file) {
  const std::string name = file_stem_or(file, "doc") + "_compressed.pdf";
  std::filesystem::path trimmed = file;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::filesystem::path last = trimmed.filename();
  if (last.empty() || last == "." || last == "..") return file / path_from_utf8(name);
  return trimmed.parent_path() / path_from_utf8(name);
}

}  // namespace orvane::cli
