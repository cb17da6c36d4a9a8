// The arguments that several subcommands share: their options, validators and parsed values.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "main/cli.h"

namespace orvane::cli {

// A path argument that is not empty.
extern const CLI::Validator k_non_empty;
// "I/N" with 0 <= I < N.
extern const CLI::Validator k_shard;

// The name the program was started by, for its help ("orvane-pdf-studio" when there is none).
[[nodiscard]] std::string program_name(const std::vector<std::string>& args);

CLI::Option* add_port(CLI::App& app, unsigned& port, const std::string& help);

// --json and --password, as the engine commands take them.
void add_result_options(CLI::App& app, ResultOptions& options);

// --lang, --tessdata and --force as parsed: UTF-8 text, made an OcrChoice once parsed.
struct OcrValues {
  std::string languages = "eng";
  std::string tessdata;
  bool force = false;
  [[nodiscard]] OcrChoice choice() const {
    return {languages, tessdata.empty() ? std::filesystem::path() : path_from_utf8(tessdata),
            force};
  }
};

// --lang, --tessdata and --force, as ocr takes them and extract takes them after --ocr.
void add_ocr_options(CLI::App& app, OcrValues& ocr);

// The page ranges of merge's inputs: each -p belongs to the input file written just before it.
// Throws a usage error for a -p before the first file, or a second -p for one file.
[[nodiscard]] std::vector<std::optional<std::string>> pages_per_file(const CLI::App& merge,
                                                                     const CLI::Option* files,
                                                                     const CLI::Option* pages);

// "I/N" with 0 <= I < N, or nullopt.
[[nodiscard]] std::optional<Shard> parse_shard(const std::string& text);

// The inputs of a command of one input, which also runs over several: FILES (files, and folders
// for every PDF below them) and the options of such runs.
struct InputValues {
  std::vector<std::string> files;
  BatchOptions batch;
  std::string shard;
  CLI::Option* shard_option = nullptr;

  // The inputs as paths, in the batch options; the first input.
  std::filesystem::path take() {
    for (const std::string& file : files) batch.inputs.push_back(path_from_utf8(file));
    if (shard_option->count() > 0) batch.shard = parse_shard(shard);
    return batch.inputs.front();
  }
};

// Adds FILES and the options of runs over several inputs to `sub`; the builder then calls take().
std::shared_ptr<InputValues> add_inputs(CLI::App& sub, const std::string& description);

}  // namespace orvane::cli
