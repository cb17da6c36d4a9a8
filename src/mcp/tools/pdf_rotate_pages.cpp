#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_rotate_pages_tool() {
  return {"pdf_rotate_pages",
          "Rotates pages of a PDF clockwise by 90, 180 or 270 degrees and writes the result to the "
          "output path; everything else (bookmarks, links, form fields) is kept",
          [] {
            return object_schema(
                nlohmann::json::object(
                    {{"file", property("string", "Path to the source PDF file")},
                     {"output", property("string", "Output PDF file path (may be the source)")},
                     {"pages",
                      property("string", "Page ranges to rotate (e.g. '1-3, 5'; '-' for all)")},
                     {"angle", property("integer", "90, 180 or 270 degrees clockwise")},
                     {"password",
                      property("string", "Password of an encrypted PDF that needs one to open")}}),
                {"file", "output", "pages", "angle"});
          },
          [](const Arguments& args) -> ToolOutcome {
            const auto angle = args.count("angle", 0);
            if (!angle || (*angle != 90 && *angle != 180 && *angle != 270))
              return std::unexpected(ToolError{-32602, "Invalid 'angle': give 90, 180 or 270"});
            return run_operation("PDF rotate error: ", args, {"file", "output"}, [&] {
              return rotate_pdf_pages(args.path("file"), args.path("output"),
                                      args.text("pages").value_or(""), static_cast<int>(*angle),
                                      run_options(args));
            });
          }};
}

}  // namespace orvane::mcp
