#include <vector>

#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_merge(const MergeCommand& merge, bool colour) {
  const ResultOptions& options = merge.options;
  if (!options.json) print_out(render_merge_announcement(merge.files.size(), merge.output, colour));
  std::vector<MergeInput> inputs;
  for (std::size_t i = 0; i < merge.files.size(); ++i) {
    inputs.push_back({merge.files[i], i < merge.pages.size() ? merge.pages[i] : std::nullopt});
  }
  const auto outcome = with_progress(options, "Merging", "files", [&](const RunOptions& run) {
    return merge_pdfs(inputs, merge.output, run);
  });
  const int status = report(outcome, options, colour,
                            [&](const MergeResult& r) { return render_merge_report(r, colour); });
  if (status == 0 && !options.json && !options.password.empty()) {
    print_out(render_unencrypted_note(colour));
  }
  return status;
}

}  // namespace orvane::cli
