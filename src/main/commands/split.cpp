#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_split(const SplitCommand& split, bool colour) {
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
