// A command of one input run over several: each input's command on a worker of the process's
// budget, with its output captured and printed in the order of the inputs, then the summary.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "main/batch_inputs.h"
#include "main/cli.h"
#include "main/commands/console.h"

namespace orvane::cli {

// Where one input's command writes: the output whose presence --skip-existing checks and whose
// size counts as bytes out (none for a command that writes nothing), the paths no other input may
// write, and the folder to create before any work (the one -o names with several inputs).
struct Placement {
  std::optional<std::filesystem::path> output;
  std::vector<std::filesystem::path> claims;
  std::optional<std::filesystem::path> folder;
};

struct BatchItem {
  std::filesystem::path input;
  Placement placement;
  std::function<int()> run;  // the input's command: its exit status
};

// Runs `items` as `batch` says: collisions between their claims are an error before any work;
// then the shard's items, those with an output there and newer than the input skipped with
// --skip-existing, at most batch.jobs at once. Prints each item's output (with `json`, one line per
// item) in order as soon as it and those before it are done, then the summary. Returns 1 when any
// item failed, else 0.
[[nodiscard]] int run_batch_items(std::vector<BatchItem> items, const BatchOptions& batch,
                                  bool json, bool colour);

// The placement of a command writing one file, `one.output` or else the input's name with
// `suffix` beside it; with several inputs, -o names the folder of the outputs, each keeping the
// name it has beside its input. Sets `one.output` to the file.
template <class Command>
Placement place_output(Command& one, bool several, std::string_view suffix) {
  std::optional<std::filesystem::path> folder;
  if (several && one.output) {
    folder = *one.output;
    one.output = *folder / default_output(one.file, suffix).filename();
  }
  if (!one.output) one.output = default_output(one.file, suffix);
  return Placement{*one.output, {*one.output}, folder};
}

// Runs `command` once for every input of command.batch: a copy with `file` set to the input,
// which `place(copy, several_inputs)` points at its outputs, run by `run(copy, colour)`.
template <class Command, class Place>
int run_batch(const Command& command, bool json, bool colour, int (*run)(const Command&, bool),
              Place place) {
  auto files = expand_inputs(command.batch.inputs);
  if (!files) return print_failure(files.error(), colour);
  const bool several = several_inputs(command.batch);
  std::vector<BatchItem> items;
  items.reserve(files->size());
  for (std::filesystem::path& file : *files) {
    auto one = std::make_shared<Command>(command);
    one->file = file;
    one->batch = BatchOptions{};
    Placement placement = place(*one, several);
    items.push_back(BatchItem{std::move(file), std::move(placement),
                              [one, run, colour] { return run(*one, colour); }});
  }
  return run_batch_items(std::move(items), command.batch, json, colour);
}

}  // namespace orvane::cli
