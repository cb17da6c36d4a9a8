#include "mcp/read_text.h"
#include "mcp/tables_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json tables_schema(Protocol protocol) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the PDF file")},
       {"pages", pages_property()},
       {"max_chars", property("integer", "Most characters of JSON to return (default 100000)")},
       {"ocr", ocr_property()}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file"});
  properties["max_chars"]["description"] = "Most characters of JSON to return (default 40000)";
  add_common_properties(properties, Effect::reads);
  return strict_object_schema(std::move(properties), {"file"});
}

}  // namespace

Tool pdf_extract_tables_tool() {
  return {
      "pdf_extract_tables",
      "Extract tables",
      "Extracts the tables of a PDF (bank statements, invoices) as JSON arrays of rows, each row "
      "the cell texts exactly as printed; every page, or the pages given; up to max_chars "
      "characters, and when it stops at that limit the answer says which pages to ask for next. "
      "Scanned pages without a text layer give tables with ocr: true",
      Effect::reads,
      tables_schema,
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file")) {
          return std::unexpected(ToolError{-32602, invalid_path_message("file"), {}});
        }
        const auto max_chars =
            args.count("max_chars", args.modern() ? k_bounded_max_chars : k_tables_max_chars);
        if (!max_chars) {
          return std::unexpected(
              argument_error("Invalid 'max_chars': give a whole number of characters above 0"));
        }
        std::filesystem::path file = args.path("file");
        std::optional<std::string> pages = args.text("pages");
        if (args.modern()) {
          auto checked = input_path(args, "file");
          if (!checked) return std::unexpected(checked.error());
          file = *checked;
          auto selected = selected_pages(args, file, "pages");
          if (!selected) return std::unexpected(selected.error());
          pages = *selected;
        }
        RunOptions options = run_options(args);
        options.ocr = ocr_choice(args);
        const auto found = extract_pdf_tables(file, pages, options);
        if (!found) {
          return std::unexpected(
              engine_error("Table extraction error: ", found.error(), args, "file", nullptr));
        }
        return text_result(render_tables(*found, *max_chars));
      }};
}

}  // namespace orvane::mcp
