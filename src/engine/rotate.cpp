#include <numeric>

#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/page_edit.h"
#include "engine/page_ranges.h"

namespace orvane {

Outcome<PagesResult> rotate_pdf_pages(const std::filesystem::path& file,
                                      const std::filesystem::path& output, const std::string& pages,
                                      int angle, const RunOptions& options) {
  if (angle != 90 && angle != 180 && angle != 270)
    return error_of(ErrorKind::invalid_request,
                    "Invalid angle: " + std::to_string(angle) + " (90, 180 or 270)");
  std::uint64_t changed = 0;
  const auto plan = [&](std::uint64_t total) -> std::expected<qpdf::PagePlan, std::string> {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    const auto selected = select_pages(pages, count);
    if (selected.empty()) return std::unexpected(no_page_selected(pages, total));
    qpdf::PagePlan made;
    made.pages.resize(total);
    std::iota(made.pages.begin(), made.pages.end(), std::size_t{0});
    made.turns.assign(total, 0);
    for (const std::uint32_t page : selected) made.turns[page - 1] = angle;
    changed = selected.size();
    return made;
  };
  return edit_pdf_pages(file, output, options, plan, changed);
}

}  // namespace orvane
