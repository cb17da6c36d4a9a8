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

// One input of several, when its folder is not there yet: the pages are written into a hidden
// folder beside it, which is renamed to it once every page is written, so that an interrupted run
// leaves no folder that --skip-existing would take for done.
int run_split_whole(const SplitCommand& one, bool colour) {
  std::filesystem::path target = one.output_dir;
  if (!target.has_filename()) target = target.parent_path();  // "out/"
  std::error_code error;
  if (target.filename().empty() || target.filename() == "." || target.filename() == ".." ||
      std::filesystem::exists(target, error) || error) {
    return run_split(one, colour);
  }
  std::filesystem::path partial_name(".");
  partial_name += target.filename();
  partial_name += ".partial";
  SplitCommand partial = one;
  partial.output_dir = target.parent_path() / partial_name;
  std::filesystem::remove_all(partial.output_dir, error);  // left by an interrupted run
  const ResultOptions& options = one.options;
  if (!options.json) print_out(render_split_announcement(one.file, target, colour));
  auto outcome =
      split_pdf(partial.file, partial.output_dir, partial.pages, run_options(options, {}));
  if (outcome) {
    std::filesystem::rename(partial.output_dir, target, error);
    if (error) {
      const std::string reason = error.message();
      std::filesystem::remove_all(partial.output_dir, error);
      return print_failure("Cannot create output dir: " + display_path(target) + ": " + reason,
                           colour);
    }
    const std::string from = display_path(partial.output_dir), to = display_path(target);
    for (std::string& file : outcome->generated_files) {
      if (file.starts_with(from)) file = to + file.substr(from.size());
    }
  } else {
    std::filesystem::remove_all(partial.output_dir, error);
  }
  const int status = report(outcome, options, colour,
                            [&](const SplitResult& r) { return render_split_report(r, colour); });
  if (status == 0 && !options.json && !options.password.empty()) {
    print_out(render_unencrypted_note(colour));
  }
  return status;
}

}  // namespace

int run_split(const SplitCommand& split, bool colour) {
  if (runs_as_batch(split.batch))
    return run_batch(split, split.options.json, colour, run_split_whole, place);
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
