// One line of the MCP conversation: from the request text to the response text, with no I/O.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

// The JSON value of one line, or nullopt when the line is not valid UTF-8, is not exactly one JSON
// value (white space around it aside), or nests arrays and objects 128 or more levels deep.
[[nodiscard]] std::optional<nlohmann::json> parse_line(std::string_view line);

// Compact JSON: no white space, members in ascending byte order of their keys, control characters
// escaped, everything else (the solidus and non-ASCII included) written as plain UTF-8.
[[nodiscard]] std::string serialise(const nlohmann::json& value);

[[nodiscard]] nlohmann::json make_result(const nlohmann::json& id, nlohmann::json result);
[[nodiscard]] nlohmann::json make_error(const nlohmann::json& id, int code, std::string message);

// The response line (without its line feed) to one input line (without its line end), or nullopt
// when nothing is to be written: a blank or invalid line, or a notification. A tools/call runs
// its tool to the end first, notification or not.
[[nodiscard]] std::optional<std::string> respond_to_line(std::string_view line);

}  // namespace orvane::mcp
