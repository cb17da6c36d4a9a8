// The MCP protocol versions this server speaks, and the agreement on one of them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::mcp {

// Oldest first. Under 2024-11-05 every answer is what it always was; the newer versions add
// titles, annotations, typed results and errors that the model sees.
enum class Protocol { v2024_11_05, v2025_03_26, v2025_06_18, v2025_11_25 };

inline constexpr Protocol k_newest_protocol = Protocol::v2025_11_25;

[[nodiscard]] std::string_view protocol_name(Protocol protocol);

// The version to answer a client that asked for `requested`: that one when it is supported,
// otherwise the newest.
[[nodiscard]] Protocol agree_protocol(std::string_view requested);

[[nodiscard]] inline bool is_modern(Protocol protocol) {
  return protocol != Protocol::v2024_11_05;
}

}  // namespace orvane::mcp
