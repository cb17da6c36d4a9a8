// Not connected yet: answers with a clear error.
#include "engine.h"

namespace orvane {

Outcome<MergeResult> merge_pdfs(const std::vector<std::filesystem::path>&,
                                const std::filesystem::path&) {
  return std::unexpected(std::string("merge is not available yet"));
}

}  // namespace orvane
