#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json compress_schema(Protocol protocol) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the source PDF file")},
       {"output", property("string", "Output path for the compressed PDF")}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file", "output"});
  add_common_properties(properties, Effect::writes);
  return strict_object_schema(std::move(properties), {"file", "output"});
}

nlohmann::json compress_output_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"original_size_bytes", property("integer", "Size of the input in bytes")},
           {"compressed_size_bytes", property("integer", "Size of the output in bytes")},
           {"bytes_saved", property("integer", "Bytes saved")},
           {"compression_ratio_percent", property("number", "Bytes saved, in percent")},
           {"elapsed_ms", property("number", "Time taken in milliseconds")}}),
      {"original_size_bytes", "compressed_size_bytes", "bytes_saved", "compression_ratio_percent",
       "elapsed_ms"});
}

}  // namespace

Tool pdf_compress_tool() {
  return {"pdf_compress",
          "Compress a PDF",
          "Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",
          Effect::writes,
          compress_schema,
          [](const Arguments& args) -> ToolOutcome {
            std::filesystem::path file = args.path("file");
            std::filesystem::path output = args.path("output");
            if (args.modern()) {
              auto checked = input_path(args, "file");
              if (!checked) return std::unexpected(checked.error());
              file = *checked;
              auto out = output_path(args, "output");
              if (!out) return std::unexpected(out.error());
              output = *out;
            }
            return run_operation("PDF compress error: ", args, {"file", "output"},
                                 [&] { return compress_pdf(file, output, run_options(args)); });
          },
          compress_output_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
