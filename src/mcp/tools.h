// The MCP tools: the catalogue served by tools/list and the execution of one tools/call.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace orvane::mcp {

// A JSON-RPC error: the code and message of the response's "error" object.
struct ToolError {
  int code = 0;
  std::string message;
};

// A tools/call result object ({"content":[{"type":"text","text":<record JSON>}]}), or its error.
using ToolOutcome = std::expected<nlohmann::json, ToolError>;

// The array of the tool descriptors, always the same: pdf_info, pdf_extract_text, pdf_merge,
// pdf_split, pdf_compress, pdf_extract_tables, then pdf_read_text.
[[nodiscard]] const nlohmann::json& tool_catalogue();

// Runs the tool that `params` names ("name", "arguments") to its end. Unknown tool: -32601;
// pdf_merge without a "files" array, a path holding a NUL character, or a "max_chars" that is not
// a whole number above 0: -32602; a failed engine operation: -32603 with the tool's prefix before
// the engine's text. Missing or non-string path
// arguments are passed on as empty paths, for the engine to reject. Never writes to a stream.
[[nodiscard]] ToolOutcome call_tool(const nlohmann::json& params);

}  // namespace orvane::mcp
