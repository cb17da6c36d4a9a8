#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_reorder_pages_tool() {
  return {"pdf_reorder_pages",
          "Puts the pages of a PDF in a new order and writes the result to the output path: "
          "pages and ranges, descending ones too, a page may come more than once, and pages "
          "left out are removed (e.g. '3,1,2,2,10-8,12-')",
          [] {
            return object_schema(
                nlohmann::json::object(
                    {{"file", property("string", "Path to the source PDF file")},
                     {"output", property("string", "Output PDF file path (may be the source)")},
                     {"order", property("string", "The new page order (e.g. '3,1,2,10-8,12-')")},
                     {"password",
                      property("string", "Password of an encrypted PDF that needs one to open")}}),
                {"file", "output", "order"});
          },
          [](const Arguments& args) {
            return run_operation("PDF reorder error: ", args, {"file", "output"}, [&] {
              return reorder_pdf_pages(args.path("file"), args.path("output"),
                                       args.text("order").value_or(""), run_options(args));
            });
          }};
}

}  // namespace orvane::mcp
