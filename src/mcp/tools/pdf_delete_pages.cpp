#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_delete_pages_tool() {
  return {"pdf_delete_pages",
          "Deletes pages from a PDF and writes the result to the output path; bookmarks, links "
          "and form fields of the deleted pages go with them, the rest is kept",
          [] {
            return object_schema(
                nlohmann::json::object(
                    {{"file", property("string", "Path to the source PDF file")},
                     {"output", property("string", "Output PDF file path (may be the source)")},
                     {"pages", property("string", "Page ranges to delete (e.g. '2, 5-7')")},
                     {"password",
                      property("string", "Password of an encrypted PDF that needs one to open")}}),
                {"file", "output", "pages"});
          },
          [](const Arguments& args) {
            return run_operation("PDF delete error: ", args, {"file", "output"}, [&] {
              return delete_pdf_pages(args.path("file"), args.path("output"),
                                      args.text("pages").value_or(""), run_options(args));
            });
          }};
}

}  // namespace orvane::mcp
