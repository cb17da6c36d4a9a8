#include "mcp/read_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json read_text_schema(Protocol protocol) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the PDF file")},
       {"pages", pages_property()},
       {"max_chars", property("integer", "Most characters of text to return (default 100000)")},
       {"password", property("string", "Password of an encrypted PDF that needs one to open")},
       {"ocr", ocr_property()}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file"});
  properties["max_chars"]["description"] = "Most characters of text to return (default 40000)";
  return strict_object_schema(std::move(properties), {"file"});
}

}  // namespace

Tool pdf_read_text_tool() {
  return {
      "pdf_read_text",
      "Read a PDF's text",
      "Reads the text of a PDF for you to work with: every page, or the pages given, each after a "
      "marker line, up to max_chars characters; when the text stops at that limit, the answer "
      "says which pages to ask for next. Scanned pages without a text layer give text with ocr: "
      "true",
      Effect::reads,
      read_text_schema,
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file")) {
          return std::unexpected(ToolError{-32602, invalid_path_message("file"), {}});
        }
        const auto max_chars =
            args.count("max_chars", args.modern() ? k_bounded_max_chars : k_default_max_chars);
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
        const auto text = extract_document_text(file, pages, options);
        if (!text) {
          return std::unexpected(
              engine_error("PDF read error: ", text.error(), args, "file", nullptr));
        }
        return text_result(render_read_text(*text, *max_chars));
      }};
}

}  // namespace orvane::mcp
