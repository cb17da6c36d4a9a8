// The full text of a document as a file: pages separated by a form feed, as pdftotext writes them.
#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/files.h"

namespace orvane {

std::string joined_text(const DocumentText& text) {
  std::size_t size = text.pages.size();
  for (const PageText& page : text.pages) size += page.text.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < text.pages.size(); ++i) {
    if (i > 0) joined += '\f';
    joined += text.pages[i].text;
  }
  return joined;
}

Outcome<void> save_text(std::string_view text, const std::filesystem::path& output) {
  return sealed("Failed to save text: ", [&]() -> Outcome<void> {
    if (auto written = write_file_atomically(output, text); !written)
      return error_of(ErrorKind::io, "Failed to save text: " + written.error());
    return {};
  });
}

}  // namespace orvane
