// The MCP server: JSON-RPC 2.0, one compact message per line, over two streams.
#pragma once

#include <expected>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvane::mcp {

// The response line to one input line, as respond_to_line gives it; a request whose handling
// fails in any way (an exception, no memory) is answered with the JSON-RPC error -32603 "Internal
// error: ..." instead, so that one request never takes the server down. Never throws.
[[nodiscard]] std::optional<std::string> handle_line(std::string_view line) noexcept;

// Serves requests from `in` until it ends (success) or a read, write or flush fails (its text).
// Writes nothing but protocol lines to `out`.
[[nodiscard]] std::expected<void, std::string> run_mcp_server(std::istream& in, std::ostream& out);

}  // namespace orvane::mcp
