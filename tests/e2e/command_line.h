// The built executable run from an end-to-end test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace orvane::testing {

// Runs the program with `args` in `dir` (empty: the current folder), its colour chosen as a script
// would get it: the variables that force or forbid colour are removed.
inline ProcessResult run_program(std::vector<std::string> args,
                                 const std::filesystem::path& dir = {}) {
  args.insert(args.begin(), ORVANE_BINARY);
  ProcessOptions options;
  options.env = {{"CLICOLOR_FORCE", std::nullopt}, {"NO_COLOR", std::nullopt}};
  options.working_dir = dir;
  return run_process(args, options);
}

}  // namespace orvane::testing
