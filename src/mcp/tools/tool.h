// One MCP tool: its name, description, input schema and handler, each tool in a file of its own
// (this folder); tools.cpp lists them. What several tools share is here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "mcp/tools.h"

namespace orvane::mcp {

// The arguments of one call, read leniently: whatever is not a string is absent.
class Arguments {
 public:
  explicit Arguments(const nlohmann::json& arguments) : arguments_(arguments) {}

  [[nodiscard]] std::optional<std::string> text(const char* name) const;

  // An absent path is the empty path; the engine reports what it makes of it.
  [[nodiscard]] std::filesystem::path path(const char* name) const;

  // The string elements of an array member, in order; nullopt when there is no such array.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> paths(const char* name) const;

  // A whole number above 0: `fallback` when absent or null, nullopt when it is anything else.
  [[nodiscard]] std::optional<std::uint64_t> count(const char* name, std::uint64_t fallback) const;

  // True when the member, or a string element of it, holds a NUL character.
  [[nodiscard]] bool holds_nul(const char* name) const;

 private:
  const nlohmann::json& arguments_;
};

struct Tool {
  std::string_view name;
  std::string_view description;
  nlohmann::json (*schema)();
  ToolOutcome (*handler)(const Arguments& args);
};

// The tools, in the order tools/list gives them.
[[nodiscard]] Tool pdf_info_tool();
[[nodiscard]] Tool pdf_extract_text_tool();
[[nodiscard]] Tool pdf_merge_tool();
[[nodiscard]] Tool pdf_split_tool();
[[nodiscard]] Tool pdf_compress_tool();
[[nodiscard]] Tool pdf_extract_tables_tool();
[[nodiscard]] Tool pdf_read_text_tool();
[[nodiscard]] Tool pdf_render_page_tool();
[[nodiscard]] Tool pdf_rotate_pages_tool();
[[nodiscard]] Tool pdf_delete_pages_tool();
[[nodiscard]] Tool pdf_reorder_pages_tool();

// ---- Shared by the tools ------------------------------------------------------------------------

[[nodiscard]] nlohmann::json property(std::string_view type, std::string_view description);

// The optional page ranges of the tools that read a document page by page.
[[nodiscard]] nlohmann::json pages_property();

[[nodiscard]] nlohmann::json object_schema(nlohmann::json properties,
                                           std::vector<std::string> required);

// {"file"} alone, required.
[[nodiscard]] nlohmann::json file_only_schema();

[[nodiscard]] std::string invalid_path_message(const char* name);

// What every tool takes besides its own arguments: an optional password for encrypted inputs.
[[nodiscard]] RunOptions run_options(const Arguments& args);

// A result of one text item.
[[nodiscard]] nlohmann::json text_result(std::string text);

// Runs one engine operation and wraps its record or its error text.
//
// A path with a NUL is refused first: no file name holds one, and the C interfaces under the
// engine would cut the path there and read or overwrite a different file than the one named.
template <typename Operation>
ToolOutcome run_operation(std::string_view error_prefix, const Arguments& args,
                          std::initializer_list<const char*> path_arguments, Operation operation) {
  for (const char* name : path_arguments) {
    if (args.holds_nul(name)) {
      return std::unexpected(ToolError{-32602, invalid_path_message(name)});
    }
  }
  const auto outcome = operation();
  if (!outcome) {
    return std::unexpected(ToolError{-32603, std::string(error_prefix) + outcome.error().message});
  }
  return text_result(to_indented_json(*outcome));
}

}  // namespace orvane::mcp
