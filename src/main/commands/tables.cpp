#include <system_error>

#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

namespace {

// The CSV files of an input are named by its stem, so two inputs of one stem would write the
// same files.
Placement place(TablesCommand& one, bool several) {
  std::filesystem::path tables = path_from_utf8(file_stem_or(one.file, "tables"));
  tables += "_*.csv";
  return Placement{std::nullopt,
                   {one.output_dir / tables},
                   several ? std::optional(one.output_dir) : std::nullopt};
}

}  // namespace

// tables prints its own JSON (the indented record) in place of the report.
int run_tables(const TablesCommand& tables, bool colour) {
  if (runs_as_batch(tables.batch)) return run_batch(tables, tables.json, colour, run_tables, place);
  if (!tables.json) print_out(render_tables_announcement(tables.file, tables.output_dir, colour));
  RunOptions run;
  if (tables.ocr) run.ocr = ocr_options(*tables.ocr);
  const auto found = extract_pdf_tables(tables.file, tables.pages, run);
  if (!found) return print_failure(found.error().message, colour);
  const auto saved =
      save_tables_csv(*found, tables.output_dir, file_stem_or(tables.file, "tables"));
  if (!saved) return print_failure(saved.error().message, colour);
  if (capturing()) {
    // The folder holds other inputs' tables too: these files are this input's bytes out.
    std::uint64_t written = 0;
    for (const std::string& name : table_file_names(*found, file_stem_or(tables.file, "tables"))) {
      std::error_code error;
      const auto size = std::filesystem::file_size(tables.output_dir / path_from_utf8(name), error);
      if (!error) written += size;
    }
    note_bytes_written(written);
  }
  // One of several inputs: one line each, as the other commands' records.
  const bool one_line = capturing();
  print_out(tables.json ? (one_line ? to_compact_json(*found) : to_indented_json(*found)) + "\n"
                        : render_tables_report(*found, *saved, colour));
  return 0;
}

}  // namespace orvane::cli
