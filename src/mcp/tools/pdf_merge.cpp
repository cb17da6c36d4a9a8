#include "mcp/tools/tool.h"

namespace orvane::mcp {

Tool pdf_merge_tool() {
  return {
      "pdf_merge", "Merges multiple PDF files into a single unified PDF document",
      [] {
        nlohmann::json path_list = property("array", "List of input PDF file paths in merge order");
        path_list["items"] = nlohmann::json::object({{"type", "string"}});
        return object_schema(
            nlohmann::json::object({{"files", std::move(path_list)},
                                    {"output", property("string", "Output merged PDF file path")}}),
            {"files", "output"});
      },
      [](const Arguments& args) -> ToolOutcome {
        const auto files = args.paths("files");
        if (!files) return std::unexpected(ToolError{-32602, "Missing 'files' array"});
        return run_operation("PDF merge error: ", args, {"files", "output"}, [&] {
          std::vector<MergeInput> inputs;
          for (const auto& file : *files) inputs.push_back({file, std::nullopt});
          return merge_pdfs(inputs, args.path("output"), run_options(args));
        });
      }};
}

}  // namespace orvane::mcp
