/*
 * Answers JSON-RPC requests one line at a time. respond_to_line parses the line, picks out id,
 * method and params, and passes them to respond, which builds a result or an error object that
 * serialise turns back into text. The tool methods go on to the tools code, whose failures come
 * back as values and become error objects here.
 */
#include "mcp/protocol.h"

#include <cmath>

#include "mcp/tools.h"
#include "text/text.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

// The outermost container reports depth 0, so level 127 reports 126 and passes, while level 128
// reports 127 and is refused.
constexpr int k_max_nesting = 127;

json initialize_result() {
  return json::object(
      {{"protocolVersion", "2024-11-05"},
       {"capabilities", json::object({{"tools", json::object()}})},
       {"serverInfo", json::object({{"name", "orvane-pdf-studio"}, {"version", ORVANE_VERSION}})}});
}

json respond(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") return make_result(id, initialize_result());
  // Every MCP peer must answer ping, with an empty result.
  if (method == "ping") return make_result(id, json::object());
  if (method == "tools/list") return make_result(id, json::object({{"tools", tool_catalogue()}}));
  if (method == "tools/call") {
    ToolOutcome outcome = call_tool(params);
    if (!outcome) return make_error(id, outcome.error().code, std::move(outcome.error().message));
    return make_result(id, std::move(*outcome));
  }
  return make_error(id, -32601, "Method not found: " + method);
}

}  // namespace

std::optional<json> parse_line(std::string_view line) {
  if (!text::is_valid_utf8(line)) return std::nullopt;
  // The JSON reader skips a byte order mark and stops at a NUL as at the end of its input; in a
  // line both are stray characters, and a NUL is never valid in JSON text.
  if (line.starts_with("\xEF\xBB\xBF") || line.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  bool too_deep = false;
  const json::parser_callback_t watch_depth = [&](int depth, json::parse_event_t event, json&) {
    // `depth` counts the containers around the one that starts here.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= k_max_nesting) {
      // Returning false would only drop this container and let the parse go on, giving a value
      // with a part missing. The flag refuses the whole line instead.
      too_deep = true;
    }
    return true;
  };
  json value = json::parse(line.begin(), line.end(), watch_depth, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

std::string serialise(const json& value) {
  // The default handler would throw on a string that is not valid UTF-8; replace writes U+FFFD for
  // the bad bytes.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

json make_result(const json& id, json result) {
  return json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

json make_error(const json& id, int code, std::string message) {
  return json::object({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"error", json::object({{"code", code}, {"message", std::move(message)}})}});
}

std::optional<std::string> respond_to_line(std::string_view line) {
  if (text::is_blank(line)) return std::nullopt;
  const std::optional<json> request = parse_line(line);
  if (!request) return std::nullopt;

  // id and params point here until a member is found, then into request, which must stay alive and
  // unchanged up to the respond call.
  static const json null_value;
  const json* id = &null_value;
  const json* params = &null_value;
  std::string method;
  bool notification = false;
  if (request->is_object()) {
    const auto id_member = request->find("id");
    // Only a missing id makes a notification: an id of null is a member and is answered. A line
    // such as [] is no object, so it is answered too, with a null id and the error for an empty
    // method.
    notification = id_member == request->end();
    if (!notification) id = &*id_member;
    if (const auto it = request->find("method"); it != request->end() && it->is_string()) {
      method = it->get<std::string>();
    }
    if (const auto it = request->find("params"); it != request->end()) params = &*it;
  }
  const json response = respond(*id, method, *params);
  if (notification) return std::nullopt;
  return serialise(response);
}

}  // namespace orvane::mcp
