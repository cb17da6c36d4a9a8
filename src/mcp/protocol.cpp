#include "protocol.h"

#include <cmath>

#include "tools.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

constexpr int k_max_nesting = 127;

// Decodes the UTF-8 sequence at `pos` and moves past it; nullopt when it is not valid (overlong
// forms, surrogates and values beyond U+10FFFF included).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  struct Form {
    std::size_t length;
    char32_t payload_mask;
    char32_t smallest;
  };
  Form form{};
  if ((lead & 0xE0) == 0xC0) {
    form = {2, 0x1F, 0x80};
  } else if ((lead & 0xF0) == 0xE0) {
    form = {3, 0x0F, 0x800};
  } else if ((lead & 0xF8) == 0xF0) {
    form = {4, 0x07, 0x10000};
  } else {
    return std::nullopt;
  }
  if (pos + form.length > s.size()) return std::nullopt;
  char32_t cp = lead & form.payload_mask;
  for (std::size_t i = 1; i < form.length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < form.smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += form.length;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (!next_code_point(s, pos)) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

json initialize_result() {
  return json::object(
      {{"protocolVersion", "2024-11-05"},
       {"capabilities", json::object({{"tools", json::object()}})},
       {"serverInfo", json::object({{"name", "orvane-pdf-studio"}, {"version", "1.0.0"}})}});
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
  if (!is_valid_utf8(line)) return std::nullopt;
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
      too_deep = true;
    }
    return true;
  };
  json value = json::parse(line.begin(), line.end(), watch_depth, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

bool is_blank(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    const auto cp = next_code_point(line, pos);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

std::string serialise(const json& value) {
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
  if (is_blank(line)) return std::nullopt;
  const std::optional<json> request = parse_line(line);
  if (!request) return std::nullopt;

  static const json null_value;
  const json* id = &null_value;
  const json* params = &null_value;
  std::string method;
  bool notification = false;
  if (request->is_object()) {
    const auto id_member = request->find("id");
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
