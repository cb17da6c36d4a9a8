#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

// With several inputs, -o names the folder of the texts, one STEM.txt for each input.
Placement place(ExtractCommand& one, bool several) {
  if (!one.text_output) return Placement{};
  std::optional<std::filesystem::path> folder;
  if (several) {
    folder = *one.text_output;
    std::filesystem::path name = file_stem_path(one.file, "doc");
    name += ".txt";
    one.text_output = *folder / name;
  }
  return Placement{one.text_output, {*one.text_output}, folder};
}

}  // namespace

// The report, and with -o the whole text in a file or on standard output (the announcement and
// report then go to standard error, so that standard output holds the text).
int run_extract(const ExtractCommand& extract, bool colour) {
  if (runs_as_batch(extract.batch)) {
    if (extract.text_output == std::filesystem::path("-"))
      return print_failure("-o - takes one input: with several, -o names a folder", colour);
    return run_batch(extract, extract.options.json, colour, run_extract, place);
  }
  const ResultOptions& options = extract.options;
  const bool text_to_stdout = extract.text_output == std::filesystem::path("-");
  const Print say = text_to_stdout ? print_err : print_out;
  if (!options.json) say(render_extract_announcement(extract.file, colour));
  const auto outcome = with_progress(options, "Extracting", "pages", [&](RunOptions run) {
    if (extract.ocr) run.ocr = ocr_options(*extract.ocr);
    if (!extract.text_output) return extract_pdf_text(extract.file, run);
    // Written over the PDF it comes from, the text would replace the document.
    std::error_code not_same;
    if (!text_to_stdout &&
        std::filesystem::equivalent(extract.file, *extract.text_output, not_same))
      return Outcome<ExtractResult>(std::unexpected(
          Error{ErrorKind::io, "Failed to save text: the output is the input PDF itself"}));
    auto text = extract_document_text(extract.file, std::nullopt, run);
    if (!text) return Outcome<ExtractResult>(std::unexpected(std::move(text.error())));
    const std::string all = joined_text(*text);
    if (text_to_stdout) {
      print_out(all);
    } else if (auto saved = save_text(all, *extract.text_output); !saved) {
      return Outcome<ExtractResult>(std::unexpected(std::move(saved.error())));
    }
    return Outcome<ExtractResult>(std::move(text->record));
  });
  const int status = report(
      outcome, options, colour,
      [&](const ExtractResult& r) { return render_extract_report(r, colour); }, say);
  if (status == 0 && !options.json && extract.text_output && !text_to_stdout) {
    say(render_text_saved(*extract.text_output, colour));
  }
  return status;
}

}  // namespace orvane::cli
