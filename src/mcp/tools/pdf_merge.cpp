#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json merge_schema(Protocol protocol) {
  nlohmann::json path_list = property("array", "List of input PDF file paths in merge order");
  path_list["items"] = nlohmann::json::object({{"type", "string"}});
  nlohmann::json properties =
      nlohmann::json::object({{"files", std::move(path_list)},
                              {"output", property("string", "Output merged PDF file path")}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"files", "output"});
  properties["files"]["minItems"] = 1;
  add_common_properties(properties, Effect::writes);
  properties["password"]["description"] =
      "Password of the encrypted inputs that need one to open (the same for each)";
  return strict_object_schema(std::move(properties), {"files", "output"});
}

nlohmann::json merge_output_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"input_files_count", property("integer", "Number of files merged")},
           {"total_pages", property("integer", "Pages in the merged PDF")},
           {"output_file", property("string", "Path of the merged PDF")},
           {"output_size_bytes", property("integer", "Size of the merged PDF in bytes")},
           {"elapsed_ms", property("number", "Time taken in milliseconds")}}),
      {"input_files_count", "total_pages", "output_file", "output_size_bytes", "elapsed_ms"});
}

}  // namespace

Tool pdf_merge_tool() {
  return {"pdf_merge",
          "Merge PDFs",
          "Merges multiple PDF files into a single unified PDF document",
          Effect::writes,
          merge_schema,
          [](const Arguments& args) -> ToolOutcome {
            auto files = args.paths("files");
            if (!files) return std::unexpected(ToolError{-32602, "Missing 'files' array", {}});
            // Merging the paths alone would report a merge of fewer files than were named as a
            // success. (With no path at all the merge fails anyway, as it always has.)
            if (!files->empty() && !args.strings_only("files")) {
              return std::unexpected(ToolError{
                  -32602, "Invalid 'files' array: every entry must be a path string", {}});
            }
            std::filesystem::path output = args.path("output");
            if (args.modern()) {
              if (files->empty()) {
                return std::unexpected(
                    argument_error("`files` is empty: give the paths of the PDFs to merge"));
              }
              if (args.holds_nul("files")) {
                return std::unexpected(argument_error(invalid_path_message("files")));
              }
              const std::vector<std::string> given =
                  args.texts("files").value_or(std::vector<std::string>{});
              for (std::size_t i = 0; i < given.size(); ++i) {
                // Each element is checked as if it were an argument of its own.
                const nlohmann::json one = nlohmann::json::object({{"file", given[i]}});
                const Arguments element(one, args.context());
                auto checked = input_path(element, "file");
                if (!checked) {
                  ToolError error = checked.error();
                  const std::string from = "`file`";
                  const std::string to = "`files[" + std::to_string(i) + "]`";
                  if (const auto at = error.advice.find(from); at != std::string::npos) {
                    error.advice.replace(at, from.size(), to);
                  }
                  error.message = error.advice;
                  return std::unexpected(std::move(error));
                }
                (*files)[i] = *checked;
              }
              auto out = output_path(args, "output");
              if (!out) return std::unexpected(out.error());
              output = *out;
            }
            return run_operation("PDF merge error: ", args, {"files", "output"}, [&] {
              std::vector<MergeInput> inputs;
              for (const auto& file : *files) inputs.push_back({file, std::nullopt});
              return merge_pdfs(inputs, output, run_options(args));
            });
          },
          merge_output_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
