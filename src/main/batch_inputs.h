// The inputs of a run over several files: folders expanded into the PDFs below them, the shard a
// run keeps, and the outputs that two inputs would share.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/cli.h"

namespace orvane::cli {

// Whether the command runs over several inputs (more than one, or a folder): its outputs then go
// into the folder -o names, one per input.
[[nodiscard]] bool several_inputs(const BatchOptions& batch);

// Whether the command runs as a batch (several inputs, --skip-existing or --shard): with one
// plain file and neither option, it runs as it always did.
[[nodiscard]] bool runs_as_batch(const BatchOptions& batch);

// The inputs with every folder replaced by the PDFs below it (".pdf" in any case), recursively
// and in path order; symbolic links below a folder are not followed, hidden files and folders
// (a name starting with ".") are skipped. Files given by name are kept as given, whatever they
// are. The error names a folder that cannot be read.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> expand_inputs(
    const std::vector<std::filesystem::path>& inputs);

// The positions below `count` that `shard` keeps (all of them without one).
[[nodiscard]] std::vector<std::size_t> shard_positions(std::size_t count,
                                                       const std::optional<Shard>& shard);

// What input `input` writes: paths no other input may write, nor be.
struct Claims {
  std::filesystem::path input;
  std::vector<std::filesystem::path> outputs;
};

// The message for the first output that two inputs would write, or that would replace an input;
// nullopt when there is none. Paths are compared after making them absolute and normal.
[[nodiscard]] std::optional<std::string> find_collision(const std::vector<Claims>& claims);

}  // namespace orvane::cli
