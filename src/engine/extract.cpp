// Not connected yet: answers with a clear error.
#include "engine.h"

namespace orvane {

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path&) {
  return std::unexpected(std::string("text extraction is not available yet"));
}

}  // namespace orvane
