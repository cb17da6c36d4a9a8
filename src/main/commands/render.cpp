#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_render(const RenderCommand& render, bool colour) {
  const ResultOptions& options = render.options;
  if (!options.json) {
    print_out(
        render_render_announcement(render.file, render.output_dir, render.settings.dpi, colour));
  }
  const auto outcome = with_progress(options, "Rendering", "pages", [&](const RunOptions& run) {
    return render_pdf(render.file, render.output_dir, render.pages, render.settings, run);
  });
  return report(outcome, options, colour,
                [&](const RenderResult& r) { return render_render_report(r, colour); });
}

}  // namespace orvane::cli
