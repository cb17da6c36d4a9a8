// The MCP server: JSON-RPC 2.0, one compact message per line, over two streams.
#pragma once

#include <expected>
#include <istream>
#include <ostream>
#include <string>

namespace orvane::mcp {

// Serves requests from `in` until it ends (success) or a read, write or flush fails (its text).
// Writes nothing but protocol lines to `out`.
[[nodiscard]] std::expected<void, std::string> run_mcp_server(std::istream& in, std::ostream& out);

}  // namespace orvane::mcp
