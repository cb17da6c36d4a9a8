#include "mcp/read_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_read_text_tool() {
  return {
      "pdf_read_text",
      "Reads the text of a PDF for you to work with: every page, or the pages given, each after a "
      "marker line, up to max_chars characters; when the text stops at that limit, the answer "
      "says which pages to ask for next",
      [] {
        return object_schema(
            nlohmann::json::object(
                {{"file", property("string", "Path to the PDF file")},
                 {"pages", pages_property()},
                 {"max_chars",
                  property("integer", "Most characters of text to return (default 100000)")},
                 {"password",
                  property("string", "Password of an encrypted PDF that needs one to open")}}),
            {"file"});
      },
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file")) {
          return std::unexpected(ToolError{-32602, invalid_path_message("file")});
        }
        const auto max_chars = args.count("max_chars", k_default_max_chars);
        if (!max_chars) {
          return std::unexpected(
              ToolError{-32602, "Invalid 'max_chars': give a whole number of characters above 0"});
        }
        const auto text =
            extract_document_text(args.path("file"), args.text("pages"), run_options(args));
        if (!text) {
          return std::unexpected(ToolError{-32603, "PDF read error: " + text.error().message});
        }
        return text_result(render_read_text(*text, *max_chars));
      }};
}

}  // namespace orvane::mcp
