#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

// With several inputs, each input's pages go into a folder named by its stem inside the output
// folder.
Placement place(SplitCommand& one, bool several) {
  std::optional<std::filesystem::path> folder;
  if (several) {
    folder = one.output_dir;
    one.output_dir = *folder / file_stem_path(one.file, "doc");
  }
  return Placement{one.output_dir, {one.output_dir}, folder};
}

}  // namespace

int run_split(const SplitCommand& split, bool colour) {
  if (runs_as_batch(split.batch))
    return run_batch(split, split.options.json, colour, run_split, place);
  const ResultOptions& options = split.options;
  if (!options.json) print_out(render_split_announcement(split.file, split.output_dir, colour));
  const auto outcome = with_progress(options, "Splitting", "pages", [&](const RunOptions& run) {
    return split_pdf(split.file, split.output_dir, split.pages, run);
  });
  const int status = report(outcome, options, colour,
                            [&](const SplitResult& r) { return render_split_report(r, colour); });
  if (status == 0 && !options.json && !options.password.empty()) {
    print_out(render_unencrypted_note(colour));
  }
  return status;
}

}  // namespace orvane::cli
