// The MCP tools: the catalogue served by tools/list and the execution of one tools/call.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp/versions.h"

namespace orvane::mcp {

// A failed call. Under 2024-11-05 it is the JSON-RPC error of `code` and `message`; under the
// newer versions a result with isError whose text is `advice` (the argument at fault, the path as
// given and as resolved, what to do), or `message` when there is no advice. An unknown tool stays
// a JSON-RPC error under every version.
struct ToolError {
  int code = 0;
  std::string message;
  std::string advice;
};

// A tools/call result object ({"content":[{"type":"text","text":<record JSON>}]}), or its error.
using ToolOutcome = std::expected<nlohmann::json, ToolError>;

// What a call may see besides its arguments: the agreed version, a flag set when the client
// cancels the request, and a sink for progress (done, total) when the client asked for it.
struct CallContext {
  Protocol protocol = Protocol::v2024_11_05;
  const std::atomic<bool>* cancelled = nullptr;
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  // The folders the client gave as its roots, for relative paths; none: relative paths are refused.
  std::vector<std::filesystem::path> roots;
};

// The array of the tool descriptors, always the same for one version: pdf_info, pdf_extract_text,
// pdf_merge, pdf_split, pdf_compress, pdf_extract_tables, pdf_read_text, then (newer versions)
// pdf_search. Under the newer versions each has a title, annotations and, for the tools that
// answer a record, an outputSchema.
[[nodiscard]] const nlohmann::json& tool_catalogue(Protocol protocol = Protocol::v2024_11_05);

// Runs the tool that `params` names ("name", "arguments") to its end. Unknown tool: -32601;
// pdf_merge without a "files" array, a path holding a NUL character, or a "max_chars" that is not
// a whole number above 0: -32602; a failed engine operation: -32603 with the tool's prefix before
// the engine's text. Missing or non-string path arguments are passed on as empty paths, for the
// engine to reject. Never writes to a stream. That is the 2024-11-05 behaviour; the newer
// versions check the arguments against the tool's schema first and answer failures as isError
// results (see ToolError).
[[nodiscard]] ToolOutcome call_tool(const nlohmann::json& params, const CallContext& context = {});

// What to answer for `outcome` under `protocol`: the result, or the JSON-RPC error. Under the
// newer versions a failed call becomes a result with isError, except for an unknown tool.
[[nodiscard]] ToolOutcome tool_answer(ToolOutcome outcome, Protocol protocol);

}  // namespace orvane::mcp
