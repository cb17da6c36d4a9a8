// The command line: grammar, parsing into a Cli value, and the derived values (effective port,
// default compress output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine.h"

namespace orvane::cli {

inline constexpr std::uint16_t k_default_port = 5050;

// What the five engine commands share: --json and --password.
struct ResultOptions {
  bool json = false;     // the record as one line of JSON on standard output, nothing else there
  std::string password;  // opens encrypted inputs; empty: none given; "-": asked for
  std::optional<std::filesystem::path> password_file;  // its first line is the password
};

// Which part of the inputs a run keeps: those whose position modulo `count` is `index`.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;
};

// What every command of one input takes to run over several: the inputs as given (files, and
// folders standing for every PDF below them) and how to run them.
struct BatchOptions {
  std::vector<std::filesystem::path> inputs;
  std::size_t jobs = 0;        // files in flight at most; 0: one per processor
  bool skip_existing = false;  // an input whose output is there and newer than it is skipped
  std::optional<Shard> shard;
};

// How scanned pages are read: the languages, where their data is, and whether pages that have a
// text layer are read too.
struct OcrChoice {
  std::string languages = "eng";
  std::filesystem::path tessdata;  // empty: the usual places
  bool force = false;
};

struct UiCommand {
  std::uint16_t port = k_default_port;
};
struct MergeCommand {
  std::vector<std::filesystem::path> files;
  std::filesystem::path output;
  std::vector<std::optional<std::string>> pages;  // per file (empty: every page of every file)
  ResultOptions options;
};
struct SplitCommand {
  std::filesystem::path file;
  std::optional<std::string> pages;
  std::filesystem::path output_dir;
  ResultOptions options;
  BatchOptions batch;
};
struct CompressCommand {
  std::filesystem::path file;
  std::optional<std::filesystem::path> output;
  ResultOptions options;
  BatchOptions batch;
  // Given when any of --images, --image-ppi, --jpeg-quality, --target-size is.
  std::optional<ImageOptions> images;
};
struct ExtractCommand {
  std::filesystem::path file;
  std::optional<std::filesystem::path> text_output;  // -o: the whole text; "-" is standard output
  ResultOptions options;
  BatchOptions batch;
  std::optional<OcrChoice> ocr;  // --ocr: pages without a text layer are read by OCR
};
struct OcrCommand {
  std::filesystem::path file;
  std::optional<std::filesystem::path> output;
  std::optional<std::string> pages;
  OcrChoice ocr;
  ResultOptions options;
  BatchOptions batch;
};
struct TablesCommand {
  std::filesystem::path file;
  std::filesystem::path output_dir;
  std::optional<std::string> pages;
  bool json = false;  // the tables as JSON on standard output instead of the report
  BatchOptions batch;
  std::optional<OcrChoice> ocr;  // --ocr: pages without a text layer are read by OCR
};
struct InfoCommand {
  std::filesystem::path file;
  ResultOptions options;
  BatchOptions batch;
};
struct McpCommand {};
struct RenderCommand {
  std::filesystem::path file;
  std::optional<std::string> pages;
  std::filesystem::path output_dir;
  RenderSettings settings;
  ResultOptions options;
  BatchOptions batch;
};
struct RotateCommand {
  std::filesystem::path file;
  std::string pages;
  int angle = 90;
  std::optional<std::filesystem::path> output;  // none: beside the input
  ResultOptions options;
  BatchOptions batch;
};
struct DeleteCommand {
  std::filesystem::path file;
  std::string pages;
  std::optional<std::filesystem::path> output;  // none: beside the input
  ResultOptions options;
  BatchOptions batch;
};
struct ReorderCommand {
  std::filesystem::path file;
  std::string order;
  std::optional<std::filesystem::path> output;  // none: beside the input
  ResultOptions options;
  BatchOptions batch;
};

using CliCommand = std::variant<UiCommand, MergeCommand, SplitCommand, CompressCommand,
                                ExtractCommand, TablesCommand, InfoCommand, McpCommand, OcrCommand,
                                RenderCommand, RotateCommand, DeleteCommand, ReorderCommand>;

struct Cli {
  std::optional<CliCommand> command;
  std::uint16_t port = k_default_port;
};

// Help, version or a usage error: what to print and the status to exit with.
struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// `args` are the UTF-8 arguments, args[0] the program as invoked.
[[nodiscard]] std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

// The port of `ui`, or the top-level port when no subcommand is given.
[[nodiscard]] std::uint16_t effective_port(const Cli& cli);

// `file` with its final component replaced by stem + "_compressed.pdf" ("doc" when there is no
// usable stem).
[[nodiscard]] std::filesystem::path default_compress_output(const std::filesystem::path& file);

// `file` with its final component replaced by stem + "_ocr.pdf" ("doc" when there is no usable
// stem).
[[nodiscard]] std::filesystem::path default_ocr_output(const std::filesystem::path& file);

// `file` with its final component replaced by stem + `suffix` ("doc" when there is no usable
// stem): the default output of compress ("_compressed.pdf") and of the page edits.
[[nodiscard]] std::filesystem::path default_output(const std::filesystem::path& file,
                                                   std::string_view suffix);

}  // namespace orvane::cli
