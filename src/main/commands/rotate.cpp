#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

constexpr std::string_view k_suffix = "_rotated.pdf";

Placement place(RotateCommand& one, bool several) {
  return place_output(one, several, k_suffix);
}

}  // namespace

int run_rotate(const RotateCommand& rotate, bool colour) {
  if (runs_as_batch(rotate.batch))
    return run_batch(rotate, rotate.options.json, colour, run_rotate, place);
  const std::filesystem::path output =
      rotate.output.value_or(default_output(rotate.file, k_suffix));
  const ResultOptions& options = rotate.options;
  if (!options.json) print_out(render_rotate_announcement(rotate.file, rotate.angle, colour));
  const auto outcome = with_progress(options, "Rotating", "steps", [&](const RunOptions& run) {
    return rotate_pdf_pages(rotate.file, output, rotate.pages, rotate.angle, run);
  });
  return report(outcome, options, colour,
                [&](const PagesResult& r) { return render_rotate_report(r, colour); });
}

}  // namespace orvane::cli
