#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json info_output_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"file_name", property("string", "File name of the PDF")},
           {"total_pages", property("integer", "Number of pages")},
           {"file_size_bytes", property("integer", "Size of the file in bytes")},
           {"pdf_version", property("string", "PDF version of the file header")},
           {"is_encrypted", property("boolean", "Whether the file is encrypted")}}),
      {"file_name", "total_pages", "file_size_bytes", "pdf_version", "is_encrypted"});
}

}  // namespace

Tool pdf_info_tool() {
  return {"pdf_info",
          "PDF information",
          "Inspects PDF metadata, total page count, file size, version, and encryption status",
          Effect::reads,
          file_only_schema,
          [](const Arguments& args) -> ToolOutcome {
            std::filesystem::path file = args.path("file");
            if (args.modern()) {
              auto checked = input_path(args, "file");
              if (!checked) return std::unexpected(checked.error());
              file = *checked;
            }
            return run_operation("PDF info error: ", args, {"file"},
                                 [&] { return inspect_pdf(file, run_options(args)); });
          },
          info_output_schema};
}

}  // namespace orvane::mcp
