#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_info_tool() {
  return {"pdf_info",
          "Inspects PDF metadata, total page count, file size, version, and encryption status",
          file_only_schema, [](const Arguments& args) {
            return run_operation("PDF info error: ", args, {"file"},
                                 [&] { return inspect_pdf(args.path("file"), run_options(args)); });
          }};
}

}  // namespace orvane::mcp
