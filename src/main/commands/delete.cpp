#include <algorithm>

#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

constexpr std::string_view k_suffix = "_edited.pdf";

Placement place(DeleteCommand& one, bool several) {
  return place_output(one, several, k_suffix);
}

}  // namespace

// Removing every page is a usage error, told before anything is written.
int run_delete(const DeleteCommand& remove, bool colour) {
  if (runs_as_batch(remove.batch))
    return run_batch(remove, remove.options.json, colour, run_delete, place);
  const std::filesystem::path output =
      remove.output.value_or(default_output(remove.file, k_suffix));
  const ResultOptions& options = remove.options;
  RunOptions look;
  look.password = options.password;
  if (const auto info = inspect_pdf(remove.file, look)) {
    const auto total =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(info->total_pages, UINT32_MAX));
    if (total > 0 && selected_pages(remove.pages, total).size() == total) {
      print_err("error: --pages: \"" + remove.pages + "\" selects every page of " +
                display_path(remove.file) +
                ", and a PDF needs at least one page (delete fewer pages)\n");
      return 2;
    }
  }
  if (!options.json) print_out(render_delete_announcement(remove.file, colour));
  const auto outcome = with_progress(options, "Deleting", "steps", [&](const RunOptions& run) {
    return delete_pdf_pages(remove.file, output, remove.pages, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_delete_report(r, colour); });
}

}  // namespace orvane::cli
