#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_compress_tool() {
  return {"pdf_compress",
          "Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",
          [] {
            return object_schema(
                nlohmann::json::object(
                    {{"file", property("string", "Path to the source PDF file")},
                     {"output", property("string", "Output path for the compressed PDF")}}),
                {"file", "output"});
          },
          [](const Arguments& args) {
            return run_operation("PDF compress error: ", args, {"file", "output"}, [&] {
              return compress_pdf(args.path("file"), args.path("output"), run_options(args));
            });
          }};
}

}  // namespace orvane::mcp
