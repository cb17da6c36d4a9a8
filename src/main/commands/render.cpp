#include <system_error>

#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

// With several inputs, each input's images go into a folder named by its stem inside the output
// folder. There is no one output to tell a finished render from an interrupted one, so
// --skip-existing never skips a render.
Placement place(RenderCommand& one, bool several) {
  std::optional<std::filesystem::path> folder;
  if (several) {
    folder = one.output_dir;
    one.output_dir = *folder / file_stem_path(one.file, "doc");
  }
  return Placement{std::nullopt, {one.output_dir}, folder};
}

}  // namespace

int run_render(const RenderCommand& render, bool colour) {
  if (runs_as_batch(render.batch))
    return run_batch(render, render.options.json, colour, run_render, place);
  const ResultOptions& options = render.options;
  if (!options.json) {
    print_out(
        render_render_announcement(render.file, render.output_dir, render.settings.dpi, colour));
  }
  const auto outcome = with_progress(options, "Rendering", "pages", [&](const RunOptions& run) {
    return render_pdf(render.file, render.output_dir, render.pages, render.settings, run);
  });
  if (outcome && capturing()) {
    std::uint64_t written = 0;
    for (const std::string& image : outcome->generated_files) {
      std::error_code error;
      const auto size = std::filesystem::file_size(path_from_utf8(image), error);
      if (!error) written += size;
    }
    note_bytes_written(written);
  }
  return report(outcome, options, colour,
                [&](const RenderResult& r) { return render_render_report(r, colour); });
}

}  // namespace orvane::cli
