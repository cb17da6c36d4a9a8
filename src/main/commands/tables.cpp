#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

// tables prints its own JSON (the indented record) in place of the report.
int run_tables(const TablesCommand& tables, bool colour) {
  if (!tables.json) print_out(render_tables_announcement(tables.file, tables.output_dir, colour));
  const auto found = extract_pdf_tables(tables.file, tables.pages);
  if (!found) {
    print_err(render_error_line(found.error().message, colour));
    return 1;
  }
  const auto saved =
      save_tables_csv(*found, tables.output_dir, file_stem_or(tables.file, "tables"));
  if (!saved) {
    print_err(render_error_line(saved.error().message, colour));
    return 1;
  }
  print_out(tables.json ? to_indented_json(*found) + "\n"
                        : render_tables_report(*found, *saved, colour));
  return 0;
}

}  // namespace orvane::cli
