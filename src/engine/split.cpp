// Not connected yet: answers with a clear error.
#include "engine.h"

namespace orvane {

Outcome<SplitResult> split_pdf(const std::filesystem::path&, const std::filesystem::path&,
                               const std::optional<std::string>&) {
  return std::unexpected(std::string("split is not available yet"));
}

}  // namespace orvane
