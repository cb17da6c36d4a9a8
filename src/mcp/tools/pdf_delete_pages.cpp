#include "mcp/tools/pages_record.h"

namespace orvane::mcp {

Tool pdf_delete_pages_tool() {
  return {"pdf_delete_pages",
          "Delete PDF pages",
          "Deletes pages from a PDF and writes the result to the output path; bookmarks, links "
          "and form fields of the deleted pages go with them, the rest is kept",
          Effect::writes,
          [](Protocol protocol) {
            return pages_edit_schema(
                protocol,
                nlohmann::json::object(
                    {{"pages", property("string", "Page ranges to delete (e.g. '2, 5-7')")}}));
          },
          [](const Arguments& args) -> ToolOutcome {
            return run_page_edit(
                "PDF delete error: ", args,
                [&](const auto& file, const auto& output, const RunOptions& options) {
                  return delete_pdf_pages(file, output, args.text("pages").value_or(""), options);
                });
          },
          pages_record_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
