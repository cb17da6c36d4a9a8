#include "mcp/tables_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_extract_tables_tool() {
  return {
      "pdf_extract_tables",
      "Extracts the tables of a PDF (bank statements, invoices) as JSON arrays of rows, each row "
      "the cell texts exactly as printed; every page, or the pages given; up to max_chars "
      "characters, and when it stops at that limit the answer says which pages to ask for next. "
      "Text-based PDFs only: scanned pages without a text layer give no tables",
      [] {
        return object_schema(
            nlohmann::json::object(
                {{"file", property("string", "Path to the PDF file")},
                 {"pages", pages_property()},
                 {"max_chars",
                  property("integer", "Most characters of JSON to return (default 100000)")}}),
            {"file"});
      },
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file")) {
          return std::unexpected(ToolError{-32602, invalid_path_message("file")});
        }
        const auto max_chars = args.count("max_chars", k_tables_max_chars);
        if (!max_chars) {
          return std::unexpected(
              ToolError{-32602, "Invalid 'max_chars': give a whole number of characters above 0"});
        }
        const auto found = extract_pdf_tables(args.path("file"), args.text("pages"));
        if (!found) {
          return std::unexpected(
              ToolError{-32603, "Table extraction error: " + found.error().message});
        }
        return text_result(render_tables(*found, *max_chars));
      }};
}

}  // namespace orvane::mcp
