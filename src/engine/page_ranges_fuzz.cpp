// Fuzz target: any page-range text against any page count selects pages in 1..total, ascending,
// each once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/page_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the page count, the rest is the text.
  const std::uint32_t total = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto pages = orvane::select_pages(text, total);
  std::uint32_t last = 0;
  for (const std::uint32_t page : pages) {
    if (page < 1 || page > total || page <= last) std::abort();
    last = page;
  }
  return 0;
}
