#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

OcrOptions ocr_options(const OcrChoice& choice) {
  return {choice.languages, choice.tessdata, choice.force};
}

namespace {

// With several inputs, -o names the folder of the outputs.
Placement place(OcrCommand& one, bool several) {
  std::optional<std::filesystem::path> folder;
  if (several && one.output) {
    folder = *one.output;
    one.output = *folder / default_ocr_output(one.file).filename();
  }
  const std::filesystem::path output = one.output.value_or(default_ocr_output(one.file));
  return Placement{output, {output}, folder};
}

}  // namespace

// The searchable PDF beside the input (or at -o).
int run_ocr(const OcrCommand& ocr, bool colour) {
  if (runs_as_batch(ocr.batch)) return run_batch(ocr, ocr.options.json, colour, run_ocr, place);
  const ResultOptions& options = ocr.options;
  const std::filesystem::path output = ocr.output.value_or(default_ocr_output(ocr.file));
  if (!options.json) print_out(render_ocr_announcement(ocr.file, colour));
  const auto outcome = with_progress(options, "Reading", "pages", [&](const RunOptions& run) {
    return ocr_pdf(ocr.file, output, ocr.pages, ocr_options(ocr.ocr), run);
  });
  return report(outcome, options, colour,
                [&](const OcrResult& r) { return render_ocr_report(r, colour); });
}

}  // namespace orvane::cli
