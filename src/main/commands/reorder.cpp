#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

constexpr std::string_view k_suffix = "_reordered.pdf";

Placement place(ReorderCommand& one, bool several) {
  return place_output(one, several, k_suffix);
}

}  // namespace

int run_reorder(const ReorderCommand& reorder, bool colour) {
  if (runs_as_batch(reorder.batch))
    return run_batch(reorder, reorder.options.json, colour, run_reorder, place);
  const std::filesystem::path output =
      reorder.output.value_or(default_output(reorder.file, k_suffix));
  const ResultOptions& options = reorder.options;
  if (!options.json) print_out(render_reorder_announcement(reorder.file, colour));
  const auto outcome = with_progress(options, "Reordering", "steps", [&](const RunOptions& run) {
    return reorder_pdf_pages(reorder.file, output, reorder.order, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_reorder_report(r, colour); });
}

}  // namespace orvane::cli
