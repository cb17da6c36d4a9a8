// Not connected yet: answers with a clear error.
#include "engine.h"

namespace orvane {

Outcome<CompressResult> compress_pdf(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected(std::string("compress is not available yet"));
}

}  // namespace orvane
