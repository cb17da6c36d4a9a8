#include "mcp/tools/pages_record.h"

namespace orvane::mcp {

Tool pdf_reorder_pages_tool() {
  return {"pdf_reorder_pages",
          "Reorder PDF pages",
          "Puts the pages of a PDF in a new order and writes the result to the output path: "
          "pages and ranges, descending ones too, a page may come more than once, and pages "
          "left out are removed (e.g. '3,1,2,2,10-8,12-')",
          Effect::writes,
          [](Protocol protocol) {
            return pages_edit_schema(
                protocol, nlohmann::json::object({{"order", property("string",
                                                                     "The new page order (e.g. "
                                                                     "'3,1,2,10-8,12-')")}}));
          },
          [](const Arguments& args) -> ToolOutcome {
            return run_page_edit(
                "PDF reorder error: ", args,
                [&](const auto& file, const auto& output, const RunOptions& options) {
                  return reorder_pdf_pages(file, output, args.text("order").value_or(""), options);
                });
          },
          pages_record_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
