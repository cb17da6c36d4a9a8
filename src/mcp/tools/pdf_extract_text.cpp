#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_extract_text_tool() {
  return {"pdf_extract_text",
          "Extracts text from all pages in a PDF document with character count and speed metrics",
          file_only_schema, [](const Arguments& args) {
            return run_operation("Text extraction error: ", args, {"file"}, [&] {
              return extract_pdf_text(args.path("file"), run_options(args));
            });
          }};
}

}  // namespace orvane::mcp
