#include "engine/engine.h"
#include "engine/page_edit.h"

namespace orvane {

Outcome<PagesResult> arrange_pdf_pages(const std::filesystem::path& file,
                                       const std::filesystem::path& output,
                                       const std::vector<PageChoice>& pages,
                                       const RunOptions& options) {
  std::uint64_t changed = 0;
  const auto plan = [&](std::uint64_t total) -> std::expected<qpdf::PagePlan, std::string> {
    if (pages.empty()) return std::unexpected(std::string("Invalid page arrangement: no page"));
    qpdf::PagePlan made;
    made.pages.reserve(pages.size());
    made.turns.reserve(pages.size());
    for (std::size_t at = 0; at < pages.size(); ++at) {
      const PageChoice& choice = pages[at];
      if (choice.page < 1 || choice.page > total) {
        return std::unexpected("Invalid page arrangement: no page " + std::to_string(choice.page) +
                               " in a document of " + std::to_string(total) +
                               (total == 1 ? " page" : " pages"));
      }
      if (choice.turn != 0 && choice.turn != 90 && choice.turn != 180 && choice.turn != 270) {
        return std::unexpected("Invalid page arrangement: a turn of " +
                               std::to_string(choice.turn) + " degrees (0, 90, 180 or 270)");
      }
      made.pages.push_back(choice.page - 1);
      made.turns.push_back(choice.turn);
      if (choice.page - 1 != at || choice.turn != 0) ++changed;
    }
    changed += total > pages.size() ? total - pages.size() : 0;
    return made;
  };
  return edit_pdf_pages(file, output, options, plan, changed);
}

}  // namespace orvane
