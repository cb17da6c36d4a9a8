#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_reorder(const ReorderCommand& reorder, bool colour) {
  const ResultOptions& options = reorder.options;
  if (!options.json) print_out(render_reorder_announcement(reorder.file, colour));
  const auto outcome = with_progress(options, "Reordering", "steps", [&](const RunOptions& run) {
    return reorder_pdf_pages(reorder.file, reorder.output, reorder.order, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_reorder_report(r, colour); });
}

}  // namespace orvane::cli
