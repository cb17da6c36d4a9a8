#include <system_error>

#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

// Lists longer than this are given as their count, first and last names, and folder.
constexpr std::size_t k_listed_files = 20;

nlohmann::json split_schema(Protocol protocol) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the source PDF file")},
       {"output_dir", property("string", "Target directory for extracted PDF files")},
       {"page_range", property("string", "Optional page range string (e.g. '1-3, 5')")}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file", "output_dir"});
  properties["pages"] =
      property("string",
               "Optional pages to write, one file each (e.g. '1-3, 5', '8-'); every page when "
               "left out");
  properties["page_range"]["description"] = "The same as pages (an older name)";
  add_common_properties(properties, Effect::writes);
  properties["overwrite"]["description"] =
      "Replace page files of the same names already in output_dir (default false: such a call "
      "fails)";
  return strict_object_schema(std::move(properties), {"file", "output_dir"});
}

nlohmann::json split_output_schema() {
  nlohmann::json list = property("array", "Every file written, when there are at most 20");
  list["items"] = nlohmann::json::object({{"type", "string"}});
  return object_schema(
      nlohmann::json::object({{"source_file", property("string", "Path of the source PDF")},
                              {"output_dir", property("string", "Folder the page files are in")},
                              {"files_written", property("integer", "Number of files written")},
                              {"first_file", property("string", "Name of the first file written")},
                              {"last_file", property("string", "Name of the last file written")},
                              {"generated_files", std::move(list)},
                              {"elapsed_ms", property("number", "Time taken in milliseconds")}}),
      {"source_file", "output_dir", "files_written", "elapsed_ms"});
}

// The split record as the newer versions give it: a long list only summarised.
nlohmann::json summarised(const SplitResult& result, const std::filesystem::path& output_dir) {
  nlohmann::json record =
      nlohmann::json::object({{"source_file", result.source_file},
                              {"output_dir", display_path(output_dir)},
                              {"files_written", result.generated_files.size()}});
  if (!result.generated_files.empty()) {
    record["first_file"] = file_name_or(path_from_utf8(result.generated_files.front()), "");
    record["last_file"] = file_name_or(path_from_utf8(result.generated_files.back()), "");
  }
  if (result.generated_files.size() <= k_listed_files) {
    record["generated_files"] = result.generated_files;
  }
  record["elapsed_ms"] = result.elapsed_ms;
  return record;
}

// Whether `dir` already holds a page file of `file`'s split ("<stem>_page_<n>.pdf").
bool holds_page_files(const std::filesystem::path& dir, const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return false;
  const std::string prefix = file_stem_or(file, "document") + "_page_";
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = file_name_or(it->path(), "");
    if (name.starts_with(prefix) && name.ends_with(".pdf")) return true;
  }
  return false;
}

}  // namespace

Tool pdf_split_tool() {
  return {"pdf_split",
          "Split a PDF",
          "Splits a PDF into individual pages or extracts specific page ranges (e.g. '1-3, 5')",
          Effect::writes,
          split_schema,
          [](const Arguments& args) -> ToolOutcome {
            if (!args.modern()) {
              return run_operation("PDF split error: ", args, {"file", "output_dir"}, [&] {
                return split_pdf(args.path("file"), args.path("output_dir"),
                                 args.text("page_range"), run_options(args));
              });
            }
            auto file = input_path(args, "file");
            if (!file) return std::unexpected(file.error());
            auto dir = output_dir_path(args, "output_dir");
            if (!dir) return std::unexpected(dir.error());
            const char* pages_argument = args.text("pages") ? "pages" : "page_range";
            if (args.text("pages") && args.text("page_range")) {
              return std::unexpected(
                  argument_error("`pages` and `page_range` are the same argument: give one"));
            }
            auto pages = selected_pages(args, *file, pages_argument);
            if (!pages) return std::unexpected(pages.error());
            if (!args.flag("overwrite") && holds_page_files(*dir, *file)) {
              return std::unexpected(argument_error(
                  "`output_dir` " + display_path(*dir) +
                  " already holds page files of this PDF: call again with `overwrite: true` to "
                  "replace them, or choose another folder"));
            }
            const auto split = split_pdf(*file, *dir, *pages, run_options(args));
            if (!split) {
              return std::unexpected(
                  engine_error("PDF split error: ", split.error(), args, "file", "output_dir"));
            }
            return record_result(summarised(*split, *dir));
          },
          split_output_schema,
          /*modern_only=*/false,
          ". Page files already in the folder are replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
