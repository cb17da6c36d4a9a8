// Operations that later work connects; until then they answer with a clear error.
#include "engine.h"

namespace orvane {

// The paths are unnamed because nothing is read or written: even a missing input gives this same
// error, and no output file appears.
Outcome<MergeResult> merge_pdfs(const std::vector<std::filesystem::path>&,
                                const std::filesystem::path&) {
  return std::unexpected(std::string("merge is not available yet"));
}

// The text becomes the error side of Outcome, so a caller that checks the result handles this like
// a failed split.
Outcome<SplitResult> split_pdf(const std::filesystem::path&, const std::filesystem::path&,
                               const std::optional<std::string>&) {
  return std::unexpected(std::string("split is not available yet"));
}

Outcome<CompressResult> compress_pdf(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected(std::string("compress is not available yet"));
}

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path&) {
  return std::unexpected(std::string("text extraction is not available yet"));
}

}  // namespace orvane
