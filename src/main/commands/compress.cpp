#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

// With several inputs, -o names the folder of the outputs.
Placement place(CompressCommand& one, bool several) {
  std::optional<std::filesystem::path> folder;
  if (several && one.output) {
    folder = *one.output;
    one.output = *folder / default_compress_output(one.file).filename();
  }
  const std::filesystem::path output = one.output.value_or(default_compress_output(one.file));
  return Placement{output, {output}, folder};
}

}  // namespace

int run_compress(const CompressCommand& compress, bool colour) {
  if (runs_as_batch(compress.batch))
    return run_batch(compress, compress.options.json, colour, run_compress, place);
  const ResultOptions& options = compress.options;
  const std::filesystem::path output =
      compress.output.value_or(default_compress_output(compress.file));
  if (!options.json) print_out(render_compress_announcement(compress.file, colour));
  const auto outcome = with_progress(options, "Compressing", "steps", [&](RunOptions run) {
    run.images = compress.images;
    // The command line's own input, which the process ends after; each input of a batch run
    // comes without batch options of its own.
    run.process_ends = compress.batch.inputs.size() == 1;
    return compress_pdf(compress.file, output, run);
  });
  return report(outcome, options, colour,
                [&](const CompressResult& r) { return render_compress_report(r, output, colour); });
}

}  // namespace orvane::cli
