#include "main/cli.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <functional>
#include <memory>
#include <sstream>

#include "engine/engine.h"
#include "main/cli_arguments.h"

namespace orvane::cli {
namespace {

constexpr const char* k_about =
    "Orvane PDF Studio - Lightning-fast local PDF toolkit that never leaves your machine "
    "(Zero Cloud Bills, Air-Gapped)";

// Builds a subcommand's command once the command line has been parsed.
using Builder = std::function<CliCommand()>;

// One subcommand: its name, its one-line description, and a function that adds its arguments to
// it and returns the builder of its command (the builder owns the parsed values).
struct Subcommand {
  const char* name;
  const char* description;
  // A plain function pointer is enough because the lambdas in the table capture nothing; the state
  // lives in the builder they return.
  Builder (*add_arguments)(CLI::App& sub);
};

// The path -o gave, when it was given.
std::optional<std::filesystem::path> given_output(const CLI::Option* option,
                                                  const std::string& text) {
  if (option->count() == 0) return std::nullopt;
  return path_from_utf8(text);
}

const Subcommand k_subcommands[] = {
    {"ui", "Launch the lightweight Zero-Electron Web HUD on localhost",
     [](CLI::App& sub) -> Builder {
       // Separate from the top-level port, so a -p after `ui` does not touch the one before it.
       auto port = std::make_shared<unsigned>(k_default_port);
       add_port(sub, *port, "Port to bind the Web HUD dashboard to");
       return [port] { return CliCommand(UiCommand{static_cast<std::uint16_t>(*port)}); };
     }},
    {"merge", "Merge multiple PDF files into a single unified document",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::vector<std::string> files;
         std::string output = "merged_output.pdf";
         std::vector<std::string> pages;
         std::vector<std::optional<std::string>> pages_per_file;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       // Takes one or more files. The policy must be set here because the parser's default rejects
       // repeated values.
       CLI::Option* files =
           sub.add_option("FILES", v->files, "Input PDF files to merge in sequential order")
               ->required()
               ->expected(1, -1)
               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
               ->check(k_non_empty);
       sub.add_option("-o,--output", v->output, "Output PDF file path")
           ->type_name("OUTPUT")
           ->check(k_non_empty)
           ->capture_default_str();
       // Each -p takes exactly one value. Without the two limits a vector option would go on
       // consuming arguments, and in "a.pdf -p 1-3 b.pdf" the second file would be read as a page
       // range.
       CLI::Option* pages =
           sub.add_option("-p,--pages", v->pages,
                          "Pages to take from the input file just before it (e.g. a.pdf -p 1-3 "
                          "b.pdf -p 5-); without it, every page")
               ->type_name("PAGES")
               ->expected(1)
               ->allow_extra_args(false)
               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
       add_result_options(sub, v->options);
       // Runs while the command line is being parsed, so an error thrown for a misplaced -p is
       // caught there and becomes a usage error. The builder runs outside that try block, which is
       // why the pairing is not done in it.
       sub.callback(
           [v, &sub, files, pages] { v->pages_per_file = pages_per_file(sub, files, pages); });
       return [v] {
         MergeCommand command{{}, path_from_utf8(v->output), v->pages_per_file, v->options};
         for (const std::string& file : v->files) command.files.push_back(path_from_utf8(file));
         return CliCommand(std::move(command));
       };
     }},
    {"split", "Split a PDF file by page ranges or extract all pages",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string pages, dir = "split_pages";
         CLI::Option* pages_option = nullptr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       v->pages_option =
           sub.add_option("-p,--pages", v->pages, "Page ranges to extract (e.g. \"1-5, 8, 12-20\")")
               ->type_name("PAGES");
       sub.add_option("-o,--output-dir", v->dir, "Output directory for split PDF files")
           ->type_name("OUTPUT_DIR")
           ->check(k_non_empty)
           ->capture_default_str();
       add_result_options(sub, v->options);
       return [v, in] {
         std::optional<std::string> pages;
         if (v->pages_option->count() > 0) pages = v->pages;
         const std::filesystem::path file = in->take();
         return CliCommand(
             SplitCommand{file, pages, path_from_utf8(v->dir), v->options, in->batch});
       };
     }},
    {"compress", "Compress and optimize PDF file streams without visual downsampling",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string output, level, target;
         int ppi = 0, quality = 0;
         CLI::Option* output_option = nullptr;
         CLI::Option* level_option = nullptr;
         CLI::Option* ppi_option = nullptr;
         CLI::Option* quality_option = nullptr;
         CLI::Option* target_option = nullptr;
         ResultOptions options;
         std::optional<ImageOptions> images;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file to compress");
       v->output_option =
           sub.add_option("-o,--output", v->output,
                          "Output compressed PDF file path (with several inputs, a folder)")
               ->type_name("OUTPUT")
               ->check(k_non_empty);
       v->level_option =
           sub.add_option("--images", v->level,
                          "Image mode: lossless (the default), print (300 ppi, JPEG quality 80), "
                          "ebook (150 ppi, 65) or screen (72 ppi, 60)")
               ->type_name("LEVEL")
               ->check(CLI::IsMember({"lossless", "print", "ebook", "screen"}));
       v->ppi_option = sub.add_option("--image-ppi", v->ppi,
                                      "Resolution images are resampled to, in place of the level's")
                           ->type_name("N")
                           ->check(CLI::Range(1, 10000));
       v->quality_option = sub.add_option("--jpeg-quality", v->quality,
                                          "JPEG quality 1-100, in place of the level's")
                               ->type_name("Q")
                               ->check(CLI::Range(1, 100));
       v->target_option = sub.add_option("--target-size", v->target,
                                         "Try the image levels from the best down and keep the "
                                         "first output at or under this size (e.g. 5MB, 800KB)")
                              ->type_name("SIZE");
       add_result_options(sub, v->options);
       sub.callback([v] {
         const bool overrides = v->ppi_option->count() > 0 || v->quality_option->count() > 0;
         if (v->level_option->count() == 0 && !overrides && v->target_option->count() == 0) return;
         ImageOptions images;
         if (v->level_option->count() > 0) images.level = *image_level_named(v->level);
         if (v->target_option->count() > 0) {
           images.target_size_bytes = parse_size(v->target);
           if (!images.target_size_bytes) {
             throw CLI::ValidationError("--target-size",
                                        "not a size such as 5MB or 800KB: " + v->target);
           }
           if (overrides) {
             throw CLI::ValidationError("--target-size",
                                        "chooses the resolution and quality itself");
           }
         } else if (overrides && images.level == ImageLevel::lossless) {
           throw CLI::ValidationError("--image-ppi/--jpeg-quality",
                                      "need --images print, ebook or screen");
         }
         if (v->ppi_option->count() > 0) images.ppi = v->ppi;
         if (v->quality_option->count() > 0) images.jpeg_quality = v->quality;
         v->images = images;
       });
       return [v, in] {
         std::optional<std::filesystem::path> output;
         if (v->output_option->count() > 0) output = path_from_utf8(v->output);
         const std::filesystem::path file = in->take();
         return CliCommand(CompressCommand{file, output, v->options, in->batch, v->images});
       };
     }},
    {"extract", "Extract raw text & tables from bank statements and invoices",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string text_output;
         CLI::Option* text_option = nullptr;
         ResultOptions options;
         bool use_ocr = false;
         OcrValues ocr;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       sub.add_flag("--ocr", v->use_ocr, "Read scanned pages (pages without a text layer) by OCR");
       add_ocr_options(sub, v->ocr);
       v->text_option = sub.add_option("-o,--output", v->text_output,
                                       "Also write the whole text to this file (UTF-8, a form "
                                       "feed between pages); - writes it to standard output; "
                                       "with several inputs, a folder for one STEM.txt each")
                            ->type_name("TEXT_FILE")
                            ->check(k_non_empty);
       add_result_options(sub, v->options);
       sub.callback([v] {
         if (v->options.json && v->text_option->count() > 0 && v->text_output == "-") {
           throw CLI::ValidationError("--json", "cannot share standard output with -o -");
         }
       });
       return [v, in] {
         std::optional<std::filesystem::path> text_output;
         if (v->text_option->count() > 0) text_output = path_from_utf8(v->text_output);
         std::optional<OcrChoice> ocr;
         if (v->use_ocr) ocr = v->ocr.choice();
         const std::filesystem::path file = in->take();
         return CliCommand(
             ExtractCommand{file, text_output, v->options, in->batch, std::move(ocr)});
       };
     }},
    {"ocr",
     "Make a scanned PDF searchable: an invisible text layer of the words OCR reads, the pages "
     "kept exactly as they are",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string output, pages;
         CLI::Option* output_option = nullptr;
         CLI::Option* pages_option = nullptr;
         OcrValues ocr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Scanned PDF file");
       v->output_option = sub.add_option("-o,--output", v->output,
                                         "Output PDF file path (default: <stem>_ocr.pdf; with "
                                         "several inputs, a folder)")
                              ->type_name("OUTPUT")
                              ->check(k_non_empty);
       v->pages_option =
           sub.add_option("-p,--pages", v->pages, "Page ranges to read (e.g. \"1-5, 8, 12-20\")")
               ->type_name("PAGES");
       add_ocr_options(sub, v->ocr);
       add_result_options(sub, v->options);
       return [v, in] {
         const std::filesystem::path file = in->take();
         OcrCommand command{file,       std::nullopt, std::nullopt, v->ocr.choice(),
                            v->options, in->batch};
         if (v->output_option->count() > 0) command.output = path_from_utf8(v->output);
         if (v->pages_option->count() > 0) command.pages = v->pages;
         return CliCommand(std::move(command));
       };
     }},
    {"tables",
     "Extract the tables of bank statements and invoices as CSV files (scans without a text "
     "layer are read with --ocr)",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string pages, dir = ".";
         bool json = false;
         CLI::Option* pages_option = nullptr;
         bool use_ocr = false;
         OcrValues ocr;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       sub.add_option("-o,--output-dir", v->dir, "Directory for the CSV files, one per table")
           ->type_name("OUTPUT_DIR")
           ->check(k_non_empty)
           ->capture_default_str();
       v->pages_option =
           sub.add_option("-p,--pages", v->pages, "Page ranges to read (e.g. \"1-5, 8, 12-20\")")
               ->type_name("PAGES");
       sub.add_flag("--json", v->json, "Print the tables as JSON instead of the report");
       sub.add_flag("--ocr", v->use_ocr,
                    "Read scanned pages (pages without a text layer) by OCR and find their tables");
       add_ocr_options(sub, v->ocr);
       return [v, in] {
         std::optional<std::string> pages;
         if (v->pages_option->count() > 0) pages = v->pages;
         std::optional<OcrChoice> ocr;
         if (v->use_ocr) ocr = v->ocr.choice();
         const std::filesystem::path file = in->take();
         return CliCommand(TablesCommand{file, path_from_utf8(v->dir), pages, v->json, in->batch,
                                         std::move(ocr)});
       };
     }},
    {"info", "Inspect PDF metadata, total pages, version, and encryption status",
     [](CLI::App& sub) -> Builder {
       auto options = std::make_shared<ResultOptions>();
       auto in = add_inputs(sub, "Target PDF file");
       add_result_options(sub, *options);
       return [options, in] {
         const std::filesystem::path file = in->take();
         return CliCommand(InfoCommand{file, *options, in->batch});
       };
     }},
    {"mcp", "Start Model Context Protocol (MCP) stdio server for Claude Desktop / Cursor IDE",
     [](CLI::App&) -> Builder { return [] { return CliCommand(McpCommand{}); }; }},
    {"render", "Render PDF pages to PNG or JPEG images",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string pages, dir = "rendered_pages", format = "png";
         unsigned dpi = 150;
         bool gray = false;
         CLI::Option* pages_option = nullptr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       v->pages_option =
           sub.add_option("-p,--pages", v->pages, "Page ranges to render (e.g. \"1-5, 8\")")
               ->type_name("PAGES");
       sub.add_option("--dpi", v->dpi, "Resolution in dots per inch")
           ->type_name("N")
           ->check(CLI::Range(k_min_render_dpi, k_max_render_dpi))
           ->capture_default_str();
       sub.add_option("--format", v->format, "Image format")
           ->type_name("png|jpeg")
           ->check(CLI::IsMember({"png", "jpeg"}))
           ->capture_default_str();
       sub.add_flag("--gray", v->gray, "Render in shades of gray instead of colour");
       sub.add_option("-o,--output-dir", v->dir,
                      "Output directory for the images (<stem>_page_001.png, ...)")
           ->type_name("DIR")
           ->check(k_non_empty)
           ->capture_default_str();
       add_result_options(sub, v->options);
       return [v, in] {
         RenderCommand command;
         command.file = in->take();
         command.batch = in->batch;
         if (v->pages_option->count() > 0) command.pages = v->pages;
         command.output_dir = path_from_utf8(v->dir);
         command.settings.dpi = v->dpi;
         command.settings.format = v->format == "jpeg" ? ImageFormat::jpeg : ImageFormat::png;
         command.settings.colour = v->gray ? ImageColour::gray : ImageColour::rgb;
         command.options = v->options;
         return CliCommand(std::move(command));
       };
     }},
    {"rotate", "Rotate pages by 90, 180 or 270 degrees clockwise",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string pages, output;
         int angle = 90;
         CLI::Option* output_option = nullptr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       sub.add_option("-p,--pages", v->pages, "Page ranges to rotate (e.g. \"1-3, 8\"; - for all)")
           ->type_name("PAGES")
           ->required();
       sub.add_option("--angle", v->angle, "Degrees clockwise, added to each page's rotation")
           ->type_name("90|180|270")
           ->check(CLI::IsMember({90, 180, 270}))
           ->capture_default_str();
       v->output_option =
           sub.add_option("-o,--output", v->output,
                          "Output PDF file path (default: <stem>_rotated.pdf; with several inputs, "
                          "a folder)")
               ->type_name("OUTPUT")
               ->check(k_non_empty);
       add_result_options(sub, v->options);
       return [v, in] {
         const auto file = in->take();
         return CliCommand(RotateCommand{file, v->pages, v->angle,
                                         given_output(v->output_option, v->output), v->options,
                                         in->batch});
       };
     }},
    {"delete", "Delete pages from a PDF file",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string pages, output;
         CLI::Option* output_option = nullptr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       sub.add_option("-p,--pages", v->pages, "Page ranges to delete (e.g. \"2, 5-7\")")
           ->type_name("PAGES")
           ->required();
       v->output_option =
           sub.add_option("-o,--output", v->output,
                          "Output PDF file path (default: <stem>_edited.pdf; with several inputs, "
                          "a folder)")
               ->type_name("OUTPUT")
               ->check(k_non_empty);
       add_result_options(sub, v->options);
       return [v, in] {
         const auto file = in->take();
         return CliCommand(DeleteCommand{file, v->pages, given_output(v->output_option, v->output),
                                         v->options, in->batch});
       };
     }},
    {"reorder", "Put the pages of a PDF file in a new order (pages may repeat)",
     [](CLI::App& sub) -> Builder {
       struct Values {
         std::string order, output;
         CLI::Option* output_option = nullptr;
         ResultOptions options;
       };
       auto v = std::make_shared<Values>();
       auto in = add_inputs(sub, "Source PDF file");
       sub.add_option("--order", v->order,
                      "The new order: pages and ranges, descending ones too, pages may repeat "
                      "(e.g. \"3,1,2,2,10-8,12-\"); pages left out are removed")
           ->type_name("LIST")
           ->required();
       v->output_option =
           sub.add_option("-o,--output", v->output,
                          "Output PDF file path (default: <stem>_reordered.pdf; with several "
                          "inputs, a folder)")
               ->type_name("OUTPUT")
               ->check(k_non_empty);
       add_result_options(sub, v->options);
       return [v, in] {
         const auto file = in->take();
         return CliCommand(ReorderCommand{file, v->order, given_output(v->output_option, v->output),
                                          v->options, in->batch});
       };
     }},
};

}  // namespace

// Failures come back as values: CLI11's parse exceptions are caught here and turned into an exit
// code with the text to print, and nothing is printed directly.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  CLI::App app(k_about, program_name(args));
  // Must come before any option is added, since CLI11 applies these defaults to options created
  // afterwards. Giving a single-valued option twice is then an error unless the option sets its
  // own policy.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app.set_version_flag("-V,--version", "orvane-pdf " ORVANE_VERSION, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  // At most one subcommand, and none is allowed too: the command then stays empty and only the
  // port is set.
  app.require_subcommand(0, 1);
  // CLI11 reads "/name" as an option on Windows; here it is a path, as on every other system.
  app.allow_windows_style_options(false);

  unsigned top_port = k_default_port;
  add_port(app, top_port, "Default Web HUD port if no subcommand provided");

  std::vector<std::pair<CLI::App*, Builder>> commands;
  for (const Subcommand& subcommand : k_subcommands) {
    CLI::App* sub = app.add_subcommand(subcommand.name, subcommand.description);
    // Options are registered now, while the returned builder is kept for after the parse.
    commands.emplace_back(sub, subcommand.add_arguments(*sub));
  }

  std::vector<std::string> help_topic;
  CLI::App* help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", help_topic, "The subcommand whose help to print")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  std::ostringstream out, err;
  // CLI11 expects a vector of arguments in reverse order, with the first one at the back. {"prog",
  // "merge", "a.pdf"} becomes {"a.pdf", "merge", "prog"}, and removing the last element drops the
  // program.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program itself
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // help or version
    // Success derives from ParseError, so it has to be caught first or help and version would exit
    // with 2. `exit` writes to the given streams, and its own return value is not used.
    app.exit(e, out, err);
    return ParseExit{0, out.str(), err.str()};
  } catch (const CLI::ParseError& e) {
    // Every usage error exits with 2, whatever code CLI11 assigns to it.
    app.exit(e, out, err);
    return ParseExit{2, out.str(), err.str()};
  }

  if (help->parsed()) {
    const CLI::App* topic = &app;
    std::string usage_name = app.get_name();
    // Each name is looked up inside the previous one, starting from the top. "help merge" finds
    // merge; "help merge split" fails at split, because merge has no subcommands. With no names
    // the loop is skipped and the general help is printed.
    for (const std::string& name : help_topic) {
      CLI::App* next = nullptr;
      try {
        next = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      // Asking for the help of `help` itself is refused like an unknown name.
      if (next == nullptr || next == help) {
        return ParseExit{2, "", "error: unrecognized subcommand '" + name + "'\n"};
      }
      topic = next;
      if (topic != &app) usage_name += " " + topic->get_name();
    }
    // App::help() would describe the "help" subcommand itself, which is the one parsed.
    return ParseExit{
        0, app.get_formatter()->make_help(topic, usage_name, CLI::AppFormatMode::Normal), ""};
  }

  Cli cli;
  cli.port = static_cast<std::uint16_t>(top_port);
  // No more than one of these was parsed, so at most one builder runs. It copies the values into
  // the command before the parser is destroyed at return.
  for (const auto& [sub, build] : commands) {
    if (sub->parsed()) cli.command = build();
  }
  return cli;
}

// With `ui` the subcommand's own port wins: "-p 8000 ui -p 9000" gives 9000. With any other
// command, or none, the top-level port is used.
std::uint16_t effective_port(const Cli& cli) {
  if (!cli.command) return cli.port;
  if (const auto* ui = std::get_if<UiCommand>(&*cli.command)) return ui->port;
  return cli.port;
}

std::filesystem::path default_compress_output(const std::filesystem::path& file) {
  return default_output(file, "_compressed.pdf");
}

std::filesystem::path default_output(const std::filesystem::path& file, std::string_view suffix) {
  std::filesystem::path name = file_stem_path(file, "doc");
  name += std::string(suffix);
  std::filesystem::path trimmed = file;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::filesystem::path last = trimmed.filename();
  if (last.empty() || last == "." || last == "..") return file / name;
  return trimmed.parent_path() / name;
}

std::filesystem::path default_ocr_output(const std::filesystem::path& file) {
  std::filesystem::path name = file_stem_path(file, "doc");
  name += "_ocr.pdf";
  std::filesystem::path trimmed = file;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::filesystem::path last = trimmed.filename();
  if (last.empty() || last == "." || last == "..") return file / name;
  return trimmed.parent_path() / name;
}

}  // namespace orvane::cli
