#include "engine/engine.h"
#include "engine/page_edit.h"

namespace orvane {

Outcome<PagesResult> reorder_pdf_pages(const std::filesystem::path& file,
                                       const std::filesystem::path& output,
                                       const std::string& order, const RunOptions& options) {
  std::uint64_t changed = 0;
  const auto plan = [&](std::uint64_t total) -> std::expected<qpdf::PagePlan, std::string> {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    const auto pages = parse_page_order(order, count);
    if (!pages) return std::unexpected("Invalid page order: " + pages.error());
    qpdf::PagePlan made;
    made.pages.reserve(pages->size());
    for (std::size_t at = 0; at < pages->size(); ++at) {
      const std::size_t index = (*pages)[at] - 1;
      made.pages.push_back(index);
      if (index != at) ++changed;
    }
    return made;
  };
  return edit_pdf_pages(file, output, options, plan, changed);
}

}  // namespace orvane
