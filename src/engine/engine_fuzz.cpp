// Fuzz target: the engine on any bytes. They are written to a file, which is inspected, has its
// text extracted, its first page split off and is compressed; each operation returns a record or
// an error, within its bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/engine.h"

namespace {

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    auto dir = base / ("orvane-engine-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir, error);
    return dir;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = work_dir() / "input.pdf";
  if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
  } else {
    return 0;
  }
  const auto info = orvane::inspect_pdf(input);
  const auto text = orvane::extract_pdf_text(input);
  if (info && text && info->total_pages != text->total_pages) std::abort();
  const auto split = orvane::split_pdf(input, work_dir() / "pages", std::string("1"));
  if (split && info && info->total_pages > 0 && split->generated_files.size() != 1) std::abort();
  const auto compressed = orvane::compress_pdf(input, work_dir() / "compressed.pdf");
  if (compressed && compressed->compressed_size_bytes > compressed->original_size_bytes)
    std::abort();
  return 0;
}
