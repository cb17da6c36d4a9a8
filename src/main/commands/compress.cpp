#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_compress(const CompressCommand& compress, bool colour) {
  const ResultOptions& options = compress.options;
  const std::filesystem::path output =
      compress.output.value_or(default_compress_output(compress.file));
  if (!options.json) print_out(render_compress_announcement(compress.file, colour));
  const auto outcome = with_progress(options, "Compressing", "steps", [&](const RunOptions& run) {
    return compress_pdf(compress.file, output, run);
  });
  return report(outcome, options, colour,
                [&](const CompressResult& r) { return render_compress_report(r, output, colour); });
}

}  // namespace orvane::cli
