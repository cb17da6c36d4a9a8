// One MCP tool: its name, description, input schema and handler, each tool in a file of its own
// (this folder); tools.cpp lists them. What several tools share is here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "mcp/tools.h"

namespace orvane::mcp {

// The arguments of one call, read leniently: whatever is not a string is absent. Under the newer
// versions the call's arguments have been checked against the tool's schema before the handler
// runs, so that what is present has its declared type.
class Arguments {
 public:
  explicit Arguments(const nlohmann::json& arguments, const CallContext& context = k_no_context)
      : arguments_(arguments), context_(context) {}

  [[nodiscard]] std::optional<std::string> text(const char* name) const;

  // An absent path is the empty path; the engine reports what it makes of it.
  [[nodiscard]] std::filesystem::path path(const char* name) const;

  // The string elements of an array member, in order; nullopt when there is no such array.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> paths(const char* name) const;

  // The string elements of an array member, in order; nullopt when there is no such array.
  [[nodiscard]] std::optional<std::vector<std::string>> texts(const char* name) const;

  // False when the member is an array with an element that is not a string.
  [[nodiscard]] bool strings_only(const char* name) const;

  // A whole number above 0: `fallback` when absent or null, nullopt when it is anything else.
  [[nodiscard]] std::optional<std::uint64_t> count(const char* name, std::uint64_t fallback) const;

  // Whether the member is there and not null.
  [[nodiscard]] bool has(const char* name) const;

  // True only when the member is the boolean true.
  [[nodiscard]] bool flag(const char* name) const;

  // True when the member, or a string element of it, holds a NUL character.
  [[nodiscard]] bool holds_nul(const char* name) const;

  [[nodiscard]] Protocol protocol() const { return context_.protocol; }
  [[nodiscard]] bool modern() const { return is_modern(context_.protocol); }
  [[nodiscard]] const CallContext& context() const { return context_; }
  [[nodiscard]] bool cancelled() const {
    return context_.cancelled != nullptr && context_.cancelled->load();
  }

 private:
  static const CallContext k_no_context;
  const nlohmann::json& arguments_;
  const CallContext& context_;
};

// Whether a tool only reads, or writes new files (never changing its inputs).
enum class Effect { reads, writes };

struct Tool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Effect effect = Effect::reads;
  nlohmann::json (*schema)(Protocol protocol);
  ToolOutcome (*handler)(const Arguments& args);
  // The schema of structuredContent under the newer versions; null for a tool answering text.
  nlohmann::json (*output_schema)() = nullptr;
  bool modern_only = false;           // listed and callable under the newer versions only
  std::string_view modern_note = {};  // added to the description under the newer versions
};

// The tools, in the order tools/list gives them.
[[nodiscard]] Tool pdf_info_tool();
[[nodiscard]] Tool pdf_extract_text_tool();
[[nodiscard]] Tool pdf_merge_tool();
[[nodiscard]] Tool pdf_split_tool();
[[nodiscard]] Tool pdf_compress_tool();
[[nodiscard]] Tool pdf_extract_tables_tool();
[[nodiscard]] Tool pdf_read_text_tool();
[[nodiscard]] Tool pdf_search_tool();
[[nodiscard]] Tool pdf_render_page_tool();
[[nodiscard]] Tool pdf_rotate_pages_tool();
[[nodiscard]] Tool pdf_delete_pages_tool();
[[nodiscard]] Tool pdf_reorder_pages_tool();

// ---- Shared by the tools ------------------------------------------------------------------------

[[nodiscard]] nlohmann::json property(std::string_view type, std::string_view description);

// The optional page ranges of the tools that read a document page by page.
[[nodiscard]] nlohmann::json pages_property();

// The arguments every tool takes under the newer versions, added to `properties`: `password`;
// for a tool that writes, `overwrite` too.
void add_common_properties(nlohmann::json& properties, Effect effect);

[[nodiscard]] nlohmann::json object_schema(nlohmann::json properties,
                                           std::vector<std::string> required);

// Under the newer versions no argument beyond `properties` is accepted.
[[nodiscard]] nlohmann::json strict_object_schema(nlohmann::json properties,
                                                  std::vector<std::string> required);

// {"file"} alone, required; under the newer versions with `password`.
[[nodiscard]] nlohmann::json file_only_schema(Protocol protocol);

[[nodiscard]] std::string invalid_path_message(const char* name);

// What every tool takes besides its own arguments: an optional password for encrypted inputs,
// and the call's progress sink when the client asked for progress.
[[nodiscard]] RunOptions run_options(const Arguments& args);

// The "ocr" switch of the tools that read text: scanned pages read by OCR when it is true.
[[nodiscard]] nlohmann::json ocr_property();
[[nodiscard]] std::optional<OcrOptions> ocr_choice(const Arguments& args);

// A result of one text item.
[[nodiscard]] nlohmann::json text_result(std::string text);

// A result of one text item holding `record` indented (or `text`, when given), and the record as
// structuredContent.
[[nodiscard]] nlohmann::json record_result(nlohmann::json record, std::string text = {});

// A failed call whose text, under the newer versions, is `advice`; -32602 under 2024-11-05.
[[nodiscard]] ToolError argument_error(std::string advice);

// A failed engine operation: `prefix` and the engine's message under 2024-11-05; under the newer
// versions, also the argument at fault (`input`, or `output` for a failed write when there is
// one; either may be null), the path as given and as resolved, and what to do.
[[nodiscard]] ToolError engine_error(std::string_view prefix, const Error& error,
                                     const Arguments& args, const char* input, const char* output);

// ---- Several files in one call (the newer versions) ---------------------------------------------

// The most paths one call takes in `files`: each runs to its end before the call answers.
inline constexpr std::size_t k_max_files_per_call = 100;

// The `files` argument: a list of paths, run one after the other; its description says the bound.
[[nodiscard]] nlohmann::json files_property();

// `schema` (a record's output schema) for a tool that also takes `files`: the record, or
// {"results": [a record or {"file", "error"} per file, in order], "files_failed": N}.
[[nodiscard]] nlohmann::json with_files_results(nlohmann::json schema);

// Whether the call names its inputs with `files`; a failure when it gives both `file` and `files`
// or neither. `missing` is said when neither is given.
[[nodiscard]] std::expected<bool, ToolError> uses_files(const Arguments& args,
                                                        std::string_view missing);

// One path of `files`: the text as given, and where it points or why it cannot be read.
struct GivenFile {
  std::string given;
  std::expected<std::filesystem::path, ToolError> path;
};

// The paths of `files`, each resolved as `file` is; a failure for an empty list, more than
// k_max_files_per_call, or a path holding a NUL.
[[nodiscard]] std::expected<std::vector<GivenFile>, ToolError> given_files(const Arguments& args);

// Runs `one(index, path)` for each of `files` in order, a failed file reported in its place without
// stopping the others; stops early only when the client cancels. Progress, when asked, counts
// files. The result holds {"results": [...], "files_failed": N} as text and structuredContent.
[[nodiscard]] ToolOutcome each_file(
    const Arguments& args, const std::vector<GivenFile>& files,
    const std::function<ToolOutcome(std::size_t, const std::filesystem::path&)>& one);

// ---- Paths under the newer versions -------------------------------------------------------------
//
// A path argument is taken as given when it is absolute. A relative one is refused: the server's
// working directory is nobody's choice, and no root of the client resolves it.

// The absolute path of an input file that exists, or the failure naming `argument`.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> input_path(const Arguments& args,
                                                                         const char* argument);

// The absolute path of an output whose folder exists; an existing output only with
// `overwrite: true`.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> output_path(const Arguments& args,
                                                                          const char* argument);

// The absolute path of an output folder (created by the engine when absent).
[[nodiscard]] std::expected<std::filesystem::path, ToolError> output_dir_path(const Arguments& args,
                                                                              const char* argument);

// The pages that the page selection `text` of argument `argument` chooses in a document of
// `total` pages, ascending, each once (absent text: every page); a failure when a part is not a
// page or a range of pages that exist, or when no page is chosen.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, ToolError> parse_pages(
    const std::optional<std::string>& text, const char* argument, std::uint64_t total);

// Under the newer versions: the page selection of `argument` (absent: nullopt, every page) after
// parse_pages against `file`'s page count. Under 2024-11-05 the text as given.
[[nodiscard]] std::expected<std::optional<std::string>, ToolError> selected_pages(
    const Arguments& args, const std::filesystem::path& file, const char* argument);

// Runs one engine operation and wraps its record or its error text.
//
// A path with a NUL is refused first: no file name holds one, and the C interfaces under the
// engine would cut the path there and read or overwrite a different file than the one named.
template <typename Operation>
ToolOutcome run_operation(std::string_view error_prefix, const Arguments& args,
                          std::initializer_list<const char*> path_arguments, Operation operation) {
  for (const char* name : path_arguments) {
    if (args.holds_nul(name)) {
      return std::unexpected(ToolError{-32602, invalid_path_message(name), {}});
    }
  }
  const auto outcome = operation();
  if (!outcome) {
    const char* const* names = path_arguments.begin();
    return std::unexpected(engine_error(error_prefix, outcome.error(), args,
                                        path_arguments.size() > 0 ? names[0] : nullptr,
                                        path_arguments.size() > 1 ? names[1] : nullptr));
  }
  if (args.modern()) {
    return record_result(nlohmann::json::parse(to_compact_json(*outcome)),
                         to_indented_json(*outcome));
  }
  return text_result(to_indented_json(*outcome));
}

}  // namespace orvane::mcp
