#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json extract_output_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"total_pages", property("integer", "Number of pages")},
           {"character_count", property("integer", "Characters of text in the document")},
           {"word_count", property("integer", "Words of text in the document")},
           {"text_preview", property("string", "The first characters of the text")},
           {"elapsed_ms", property("number", "Time taken in milliseconds")}}),
      {"total_pages", "character_count", "word_count", "text_preview", "elapsed_ms"});
}

}  // namespace

Tool pdf_extract_text_tool() {
  return {"pdf_extract_text",
          "Text statistics",
          "Extracts text from all pages in a PDF document with character count and speed metrics",
          Effect::reads,
          file_only_schema,
          [](const Arguments& args) -> ToolOutcome {
            std::filesystem::path file = args.path("file");
            if (args.modern()) {
              auto checked = input_path(args, "file");
              if (!checked) return std::unexpected(checked.error());
              file = *checked;
            }
            return run_operation("Text extraction error: ", args, {"file"},
                                 [&] { return extract_pdf_text(file, run_options(args)); });
          },
          extract_output_schema};
}

}  // namespace orvane::mcp
