#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_rotate(const RotateCommand& rotate, bool colour) {
  const ResultOptions& options = rotate.options;
  if (!options.json) print_out(render_rotate_announcement(rotate.file, rotate.angle, colour));
  const auto outcome = with_progress(options, "Rotating", "steps", [&](const RunOptions& run) {
    return rotate_pdf_pages(rotate.file, rotate.output, rotate.pages, rotate.angle, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_rotate_report(r, colour); });
}

}  // namespace orvane::cli
