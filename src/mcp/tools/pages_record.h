// What the page-edit tools (pdf_rotate_pages, pdf_delete_pages, pdf_reorder_pages) share: the
// schema of their record and the checks of their file arguments.
#pragma once

#include "mcp/tools/tool.h"

namespace orvane::mcp {

// The schema of a page edit's record (PagesResult) as structuredContent.
[[nodiscard]] inline nlohmann::json pages_record_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"source_file", property("string", "Path of the source PDF")},
           {"output_file", property("string", "Path of the PDF written")},
           {"input_pages", property("integer", "Pages of the source")},
           {"total_pages", property("integer", "Pages of the output")},
           {"changed_pages", property("integer", "Pages turned, removed, or moved")},
           {"output_size_bytes", property("integer", "Size of the output in bytes")},
           {"elapsed_ms", property("number", "Time taken in milliseconds")}}),
      {"source_file", "output_file", "input_pages", "total_pages", "changed_pages",
       "output_size_bytes", "elapsed_ms"});
}

// The input schema of a page edit: file and output, then `own` (its own arguments, all required).
[[nodiscard]] inline nlohmann::json pages_edit_schema(Protocol protocol, nlohmann::json own) {
  nlohmann::json properties =
      nlohmann::json::object({{"file", property("string", "Path to the source PDF file")},
                              {"output", property("string", "Output PDF file path")}});
  std::vector<std::string> required = {"file", "output"};
  for (auto& [name, value] : own.items()) {
    properties[name] = value;
    required.push_back(name);
  }
  if (!is_modern(protocol)) {
    properties["password"] =
        property("string", "Password of an encrypted PDF that needs one to open");
    return object_schema(std::move(properties), std::move(required));
  }
  add_common_properties(properties, Effect::writes);
  return strict_object_schema(std::move(properties), std::move(required));
}

// Runs a page edit on the file and output of `args` (under the newer versions, checked as
// absolute paths, an existing output replaced only with overwrite: true).
template <typename Edit>
ToolOutcome run_page_edit(std::string_view error_prefix, const Arguments& args, Edit edit) {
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
  return run_operation(error_prefix, args, {"file", "output"},
                       [&] { return edit(file, output, run_options(args)); });
}

}  // namespace orvane::mcp
