#include "mcp/tools/pages_record.h"

namespace orvane::mcp {

Tool pdf_rotate_pages_tool() {
  return {"pdf_rotate_pages",
          "Rotate PDF pages",
          "Rotates pages of a PDF clockwise by 90, 180 or 270 degrees and writes the result to "
          "the output path; everything else (bookmarks, links, form fields) is kept",
          Effect::writes,
          [](Protocol protocol) {
            return pages_edit_schema(
                protocol,
                nlohmann::json::object(
                    {{"pages",
                      property("string", "Page ranges to rotate (e.g. '1-3, 5'; '-' for all)")},
                     {"angle", property("integer", "90, 180 or 270 degrees clockwise")}}));
          },
          [](const Arguments& args) -> ToolOutcome {
            const auto angle = args.count("angle", 0);
            if (!angle || (*angle != 90 && *angle != 180 && *angle != 270))
              return std::unexpected(argument_error("Invalid 'angle': give 90, 180 or 270"));
            return run_page_edit(
                "PDF rotate error: ", args,
                [&](const auto& file, const auto& output, const RunOptions& options) {
                  return rotate_pdf_pages(file, output, args.text("pages").value_or(""),
                                          static_cast<int>(*angle), options);
                });
          },
          pages_record_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
