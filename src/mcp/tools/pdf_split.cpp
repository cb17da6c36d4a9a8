#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_split_tool() {
  return {
      "pdf_split",
      "Splits a PDF into individual pages or extracts specific page ranges (e.g. '1-3, 5')",
      [] {
        return object_schema(
            nlohmann::json::object(
                {{"file", property("string", "Path to the source PDF file")},
                 {"output_dir", property("string", "Target directory for extracted PDF files")},
                 {"page_range", property("string", "Optional page range string (e.g. '1-3, 5')")}}),
            {"file", "output_dir"});
      },
      [](const Arguments& args) {
        return run_operation("PDF split error: ", args, {"file", "output_dir"}, [&] {
          return split_pdf(args.path("file"), args.path("output_dir"), args.text("page_range"),
                           run_options(args));
        });
      }};
}

}  // namespace orvane::mcp
