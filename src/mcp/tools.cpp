#include "mcp/tools.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "mcp/read_text.h"
#include "mcp/tables_text.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

json property(std::string_view type, std::string_view description) {
  return json::object({{"type", type}, {"description", description}});
}

// The optional page ranges of the tools that read a document page by page.
json pages_property() {
  return property("string",
                  "Optional page ranges to read (e.g. '1-3, 5', '8-'); every page when left out");
}

json object_schema(json properties, std::vector<std::string> required) {
  return json::object({{"type", "object"},
                       {"properties", std::move(properties)},
                       {"required", std::move(required)}});
}

// The arguments of one call, read leniently: whatever is not a string is absent.
class Arguments {
 public:
  explicit Arguments(const json& arguments) : arguments_(arguments) {}

  [[nodiscard]] std::optional<std::string> text(const char* name) const {
    if (!arguments_.is_object()) return std::nullopt;
    const auto it = arguments_.find(name);
    if (it == arguments_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  // An absent path is the empty path; the engine reports what it makes of it.
  [[nodiscard]] std::filesystem::path path(const char* name) const {
    return path_from_utf8(text(name).value_or(std::string()));
  }

  // The string elements of an array member, in order; nullopt when there is no such array.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> paths(const char* name) const {
    if (!arguments_.is_object()) return std::nullopt;
    const auto it = arguments_.find(name);
    if (it == arguments_.end() || !it->is_array()) return std::nullopt;
    std::vector<std::filesystem::path> paths;
    for (const json& element : *it) {
      if (element.is_string()) {
        paths.push_back(path_from_utf8(element.get_ref<const std::string&>()));
      }
    }
    return paths;
  }

  // A whole number above 0: `fallback` when absent or null, nullopt when it is anything else.
  [[nodiscard]] std::optional<std::uint64_t> count(const char* name, std::uint64_t fallback) const {
    if (!arguments_.is_object()) return fallback;
    const auto it = arguments_.find(name);
    if (it == arguments_.end() || it->is_null()) return fallback;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
    if (it->is_number_float()) {
      const double value = it->get<double>();
      if (value >= 1 && value <= 9.0e15 &&
          value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        return static_cast<std::uint64_t>(value);
      }
    }
    return std::nullopt;
  }

  // Whether the member is there and not null.
  [[nodiscard]] bool has(const char* name) const {
    if (!arguments_.is_object()) return false;
    const auto it = arguments_.find(name);
    return it != arguments_.end() && !it->is_null();
  }

  // True when the member, or a string element of it, holds a NUL character.
  [[nodiscard]] bool holds_nul(const char* name) const {
    if (!arguments_.is_object()) return false;
    const auto it = arguments_.find(name);
    if (it == arguments_.end()) return false;
    const auto has_nul = [](const json& value) {
      return value.is_string() &&
             value.get_ref<const std::string&>().find('\0') != std::string::npos;
    };
    return has_nul(*it) || (it->is_array() && std::ranges::any_of(*it, has_nul));
  }

 private:
  const json& arguments_;
};

std::string invalid_path_message(const char* name) {
  return std::string("Invalid path in '") + name + "': it contains a NUL character";
}

// Runs one engine operation and wraps its record or its error text.
//
// A path with a NUL is refused first: no file name holds one, and the C interfaces under the
// engine would cut the path there and read or overwrite a different file than the one named.
template <typename Operation>
ToolOutcome run(std::string_view error_prefix, const Arguments& args,
                std::initializer_list<const char*> path_arguments, Operation operation) {
  for (const char* name : path_arguments) {
    if (args.holds_nul(name)) {
      return std::unexpected(ToolError{-32602, invalid_path_message(name)});
    }
  }
  const auto outcome = operation();
  if (!outcome) {
    return std::unexpected(ToolError{-32603, std::string(error_prefix) + outcome.error()});
  }
  json item = json::object({{"type", "text"}, {"text", to_indented_json(*outcome)}});
  return json::object({{"content", json::array({std::move(item)})}});
}

// What every tool takes besides its own arguments: an optional password for encrypted inputs.
RunOptions run_options(const Arguments& args) {
  RunOptions options;
  options.password = args.text("password").value_or(std::string());
  return options;
}

ToolOutcome read_text(const Arguments& args) {
  if (args.holds_nul("file")) {
    return std::unexpected(ToolError{-32602, invalid_path_message("file")});
  }
  const auto max_chars = args.count("max_chars", k_default_max_chars);
  if (!max_chars) {
    return std::unexpected(
        ToolError{-32602, "Invalid 'max_chars': give a whole number of characters above 0"});
  }
  const auto text = extract_document_text(args.path("file"), args.text("pages"), run_options(args));
  if (!text) return std::unexpected(ToolError{-32603, "PDF read error: " + text.error()});
  json item = json::object({{"type", "text"}, {"text", render_read_text(*text, *max_chars)}});
  return json::object({{"content", json::array({std::move(item)})}});
}

// One tool: what tools/list says of it and what tools/call does.
struct Tool {
  std::string_view name;
  std::string_view description;
  json (*schema)();
  ToolOutcome (*handler)(const Arguments& args);
};

json file_only_schema() {
  return object_schema(json::object({{"file", property("string", "Path to the PDF file")}}),
                       {"file"});
}

const Tool k_tools[] = {
    {"pdf_info",
     "Inspects PDF metadata, total page count, file size, version, and encryption status",
     file_only_schema,
     [](const Arguments& args) {
       return run("PDF info error: ", args, {"file"},
                  [&] { return inspect_pdf(args.path("file"), run_options(args)); });
     }},
    {"pdf_extract_text",
     "Extracts text from all pages in a PDF document with character count and speed metrics",
     file_only_schema,
     [](const Arguments& args) {
       return run("Text extraction error: ", args, {"file"},
                  [&] { return extract_pdf_text(args.path("file"), run_options(args)); });
     }},
    {"pdf_merge", "Merges multiple PDF files into a single unified PDF document",
     [] {
       json path_list = property("array", "List of input PDF file paths in merge order");
       path_list["items"] = json::object({{"type", "string"}});
       return object_schema(
           json::object({{"files", std::move(path_list)},
                         {"output", property("string", "Output merged PDF file path")}}),
           {"files", "output"});
     },
     [](const Arguments& args) -> ToolOutcome {
       const auto files = args.paths("files");
       if (!files) return std::unexpected(ToolError{-32602, "Missing 'files' array"});
       return run("PDF merge error: ", args, {"files", "output"}, [&] {
         std::vector<MergeInput> inputs;
         for (const auto& file : *files) inputs.push_back({file, std::nullopt});
         return merge_pdf_pages(inputs, args.path("output"), run_options(args));
       });
     }},
    {"pdf_split",
     "Splits a PDF into individual pages or extracts specific page ranges (e.g. '1-3, 5')",
     [] {
       return object_schema(
           json::object(
               {{"file", property("string", "Path to the source PDF file")},
                {"output_dir", property("string", "Target directory for extracted PDF files")},
                {"page_range", property("string", "Optional page range string (e.g. '1-3, 5')")}}),
           {"file", "output_dir"});
     },
     [](const Arguments& args) {
       return run("PDF split error: ", args, {"file", "output_dir"}, [&] {
         return split_pdf(args.path("file"), args.path("output_dir"), args.text("page_range"),
                          run_options(args));
       });
     }},
    {"pdf_compress",
     "Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",
     [] {
       json images =
           property("string", "Image mode: lossless (the default), print, ebook or screen");
       images["enum"] = json::array({"lossless", "print", "ebook", "screen"});
       return object_schema(
           json::object({{"file", property("string", "Path to the source PDF file")},
                         {"output", property("string", "Output path for the compressed PDF")},
                         {"images", std::move(images)},
                         {"target_size_bytes",
                          property("integer",
                                   "Size in bytes to reach, trying the image levels from the "
                                   "best down (from `images` when given)")}}),
           {"file", "output"});
     },
     [](const Arguments& args) -> ToolOutcome {
       RunOptions options = run_options(args);
       if (args.has("images") || args.has("target_size_bytes")) {
         ImageOptions images;
         if (args.has("images")) {
           const auto level = image_level_named(args.text("images").value_or(""));
           if (!level) {
             return std::unexpected(
                 ToolError{-32602, "Invalid 'images': give lossless, print, ebook or screen"});
           }
           images.level = *level;
         }
         if (args.has("target_size_bytes")) {
           images.target_size_bytes = args.count("target_size_bytes", 0);
           if (!images.target_size_bytes || *images.target_size_bytes == 0) {
             return std::unexpected(ToolError{
                 -32602, "Invalid 'target_size_bytes': give a whole number of bytes above 0"});
           }
         }
         options.images = images;
       }
       return run("PDF compress error: ", args, {"file", "output"},
                  [&] { return compress_pdf(args.path("file"), args.path("output"), options); });
     }},
    {"pdf_extract_tables",
     "Extracts the tables of a PDF (bank statements, invoices) as JSON arrays of rows, each row "
     "the cell texts exactly as printed; every page, or the pages given; up to max_chars "
     "characters, and when it stops at that limit the answer says which pages to ask for next. "
     "Text-based PDFs only: scanned pages without a text layer give no tables",
     [] {
       return object_schema(
           json::object(
               {{"file", property("string", "Path to the PDF file")},
                {"pages", pages_property()},
                {"max_chars",
                 property("integer", "Most characters of JSON to return (default 100000)")}}),
           {"file"});
     },
     [](const Arguments& args) -> ToolOutcome {
       if (args.holds_nul("file")) {
         return std::unexpected(ToolError{-32602, invalid_path_message("file")});
       }
       const auto max_chars = args.count("max_chars", k_tables_max_chars);
       if (!max_chars) {
         return std::unexpected(
             ToolError{-32602, "Invalid 'max_chars': give a whole number of characters above 0"});
       }
       const auto found = extract_pdf_tables(args.path("file"), args.text("pages"));
       if (!found) {
         return std::unexpected(ToolError{-32603, "Table extraction error: " + found.error()});
       }
       json item = json::object({{"type", "text"}, {"text", render_tables(*found, *max_chars)}});
       return json::object({{"content", json::array({std::move(item)})}});
     }},
    {"pdf_read_text",
     "Reads the text of a PDF for you to work with: every page, or the pages given, each after a "
     "marker line, up to max_chars characters; when the text stops at that limit, the answer says "
     "which pages to ask for next",
     [] {
       return object_schema(
           json::object(
               {{"file", property("string", "Path to the PDF file")},
                {"pages", pages_property()},
                {"max_chars",
                 property("integer", "Most characters of text to return (default 100000)")},
                {"password",
                 property("string", "Password of an encrypted PDF that needs one to open")}}),
           {"file"});
     },
     read_text},
};

}  // namespace

const nlohmann::json& tool_catalogue() {
  static const json catalogue = [] {
    json tools = json::array();
    for (const Tool& tool : k_tools) {
      tools.push_back(json::object({{"name", tool.name},
                                    {"description", tool.description},
                                    {"inputSchema", tool.schema()}}));
    }
    return tools;
  }();
  return catalogue;
}

ToolOutcome call_tool(const nlohmann::json& params) {
  static const json null_value;
  std::string name;
  const json* arguments = &null_value;
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (const auto it = params.find("arguments"); it != params.end()) arguments = &*it;
  }
  for (const Tool& tool : k_tools) {
    if (tool.name == name) return tool.handler(Arguments(*arguments));
  }
  return std::unexpected(ToolError{-32601, "Tool not found: " + name});
}

}  // namespace orvane::mcp
