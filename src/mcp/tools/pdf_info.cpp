#include <algorithm>

#include "engine/details.h"
#include "mcp/read_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

using nlohmann::json;

json info_schema(Protocol protocol) {
  if (!is_modern(protocol)) return file_only_schema(protocol);
  json properties = json::object({{"file", property("string", "Path to the PDF file")}});
  properties["files"] = files_property();
  add_common_properties(properties, Effect::reads);
  return strict_object_schema(std::move(properties), {});
}

json info_output_schema() {
  json sizes = property("array", "Page sizes in points, each with the pages of that size");
  sizes["items"] = json::object({{"type", "object"}});
  json outline = property("array", "The outline's first two levels: level, title, page");
  outline["items"] = json::object({{"type", "object"}});
  return with_files_results(object_schema(
      json::object(
          {{"file_name", property("string", "File name of the PDF")},
           {"total_pages", property("integer", "Number of pages")},
           {"file_size_bytes", property("integer", "Size of the file in bytes")},
           {"pdf_version", property("string", "PDF version of the file header")},
           {"is_encrypted", property("boolean", "Whether the file is encrypted")},
           {"pages_without_text_layer",
            property("integer",
                     "Pages that show no text (scans: pdf_read_text with ocr reads them)")},
           {"needs_password",
            property("boolean",
                     "Whether the file cannot be read without a password that was "
                     "not given (then only the fields above are known)")},
           {"permissions",
            property("object",
                     "What an encrypted file's permissions allow: print, copy, edit, "
                     "annotate")},
           {"document_info", property("object",
                                      "Title, author, subject, keywords, creator, producer, "
                                      "creation_date, modification_date: those that are set")},
           {"page_sizes", std::move(sizes)},
           {"outline", std::move(outline)},
           {"outline_truncated", property("boolean", "The outline has more entries than given")},
           {"text_layer",
            property("object",
                     "pages_with_text, and pages_without_text as page ranges (scanned "
                     "pages need OCR)")},
           {"estimated_tokens",
            property("object",
                     "Tokens pdf_read_text would answer, about 4 characters each: "
                     "total, per_page_average, per_page_max")},
           {"note", property("string", "What to do to learn more")}}),
      {"file_name", "total_pages", "file_size_bytes", "pdf_version", "is_encrypted"}));
}

std::uint64_t tokens_for(std::uint64_t characters) {
  return (characters + 3) / 4;
}

std::uint64_t characters_in(std::string_view utf8) {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      utf8, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// The record under the newer versions: the file's facts, then what a reader wants to know first.
// `argument` names the file in an error (none for one of `files`, whose entry names it).
ToolOutcome described(const Arguments& args, const std::filesystem::path& file,
                      const RunOptions& options, const char* argument) {
  RunOptions counting = options;
  counting.count_text_layers = true;
  const auto info = inspect_pdf(file, counting);
  if (!info)
    return std::unexpected(engine_error("PDF info error: ", info.error(), args, argument, nullptr));
  json record = json::parse(to_compact_json(*info));

  const auto details = describe_pdf(file, options);
  if (!details) {
    return std::unexpected(
        engine_error("PDF info error: ", details.error(), args, argument, nullptr));
  }
  record["needs_password"] = details->needs_password;
  if (details->needs_password) {
    record["note"] = "This file needs a password: call again with `password` for its details.";
    return record_result(std::move(record));
  }
  if (details->encrypted) {
    record["permissions"] = json::object({{"print", details->may_print},
                                          {"copy", details->may_copy},
                                          {"edit", details->may_edit},
                                          {"annotate", details->may_annotate}});
  }
  json document_info = json::object();
  for (const auto& [key, value] : details->info) document_info[key] = value;
  record["document_info"] = std::move(document_info);
  json sizes = json::array();
  for (const PageSizeGroup& group : details->page_sizes) {
    sizes.push_back(json::object({{"width_pt", group.width_pt},
                                  {"height_pt", group.height_pt},
                                  {"page_count", group.pages.size()},
                                  {"pages", page_range_text(group.pages)}}));
  }
  record["page_sizes"] = std::move(sizes);
  json outline = json::array();
  for (const OutlineEntry& entry : details->outline) {
    json item = json::object({{"level", entry.level}, {"title", entry.title}});
    if (entry.page) item["page"] = *entry.page;
    outline.push_back(std::move(item));
  }
  record["outline"] = std::move(outline);
  if (details->outline_truncated) record["outline_truncated"] = true;

  const auto pages = extract_document_text(file, std::nullopt, options);
  if (pages) {
    std::vector<std::uint64_t> without;
    std::uint64_t total = 0;
    std::uint64_t most = 0;
    for (const PageText& page : pages->pages) {
      const std::uint64_t tokens = tokens_for(characters_in(page.text));
      total += tokens;
      most = std::max(most, tokens);
      if (std::ranges::all_of(page.text, [](char c) {
            return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
          })) {
        without.push_back(page.page);
      }
    }
    record["text_layer"] = json::object({{"pages_with_text", pages->pages.size() - without.size()},
                                         {"pages_without_text", page_range_text(without)}});
    record["estimated_tokens"] =
        json::object({{"total", total},
                      {"per_page_average", pages->pages.empty() ? 0 : total / pages->pages.size()},
                      {"per_page_max", most}});
  }
  return record_result(std::move(record));
}

}  // namespace

Tool pdf_info_tool() {
  return {"pdf_info",
          "PDF information",
          "Inspects PDF metadata, total page count, file size, version, and encryption status",
          Effect::reads,
          info_schema,
          [](const Arguments& args) -> ToolOutcome {
            if (!args.modern()) {
              return run_operation("PDF info error: ", args, {"file"}, [&] {
                return inspect_pdf(args.path("file"), run_options(args));
              });
            }
            const auto several = uses_files(
                args, "`file` is missing (string: Path to the PDF file), or `files` for several");
            if (!several) return std::unexpected(several.error());
            if (*several) {
              const auto files = given_files(args);
              if (!files) return std::unexpected(files.error());
              RunOptions options = run_options(args);
              options.progress = nullptr;  // the call's progress counts files
              return each_file(args, *files, [&](std::size_t, const std::filesystem::path& file) {
                return described(args, file, options, nullptr);
              });
            }
            auto file = input_path(args, "file");
            if (!file) return std::unexpected(file.error());
            return described(args, *file, run_options(args), "file");
          },
          info_output_schema,
          /*modern_only=*/false,
          ": under this protocol also the document information (title, author, dates), page "
          "sizes, the outline's first levels, permissions, which pages have a text layer, and "
          "an estimate of the tokens reading it takes. `files` inspects several PDFs in one call"};
}

}  // namespace orvane::mcp
