#include "engine/engine.h"
#include "engine/page_edit.h"
#include "engine/page_ranges.h"

namespace orvane {

Outcome<PagesResult> delete_pdf_pages(const std::filesystem::path& file,
                                      const std::filesystem::path& output, const std::string& pages,
                                      const RunOptions& options) {
  std::uint64_t changed = 0;
  const auto plan = [&](std::uint64_t total) -> std::expected<qpdf::PagePlan, std::string> {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    const auto selected = select_pages(pages, count);
    if (selected.empty()) return std::unexpected(no_page_selected(pages, total));
    if (selected.size() == total) {
      return std::unexpected("Cannot delete every page: \"" + pages +
                             "\" selects all of them, and a PDF needs at least one");
    }
    qpdf::PagePlan made;
    std::size_t next = 0;
    for (std::size_t page = 0; page < total; ++page) {
      if (next < selected.size() && selected[next] == page + 1) {
        ++next;
      } else {
        made.pages.push_back(page);
      }
    }
    changed = selected.size();
    return made;
  };
  return edit_pdf_pages(file, output, options, plan, changed);
}

}  // namespace orvane
