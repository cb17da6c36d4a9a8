#include "mcp/tools/tool.h"

#include <algorithm>

namespace orvane::mcp {

using nlohmann::json;

std::optional<std::string> Arguments::text(const char* name) const {
  if (!arguments_.is_object()) return std::nullopt;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::filesystem::path Arguments::path(const char* name) const {
  return path_from_utf8(text(name).value_or(std::string()));
}

std::optional<std::vector<std::filesystem::path>> Arguments::paths(const char* name) const {
  if (!arguments_.is_object()) return std::nullopt;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const json& element : *it) {
    if (element.is_string()) {
      paths.push_back(path_from_utf8(element.get_ref<const std::string&>()));
    }
  }
  return paths;
}

std::optional<std::uint64_t> Arguments::count(const char* name, std::uint64_t fallback) const {
  if (!arguments_.is_object()) return fallback;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || it->is_null()) return fallback;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value >= 1 && value <= 9.0e15 &&
        value == static_cast<double>(static_cast<std::uint64_t>(value))) {
      return static_cast<std::uint64_t>(value);
    }
  }
  return std::nullopt;
}

bool Arguments::holds_nul(const char* name) const {
  if (!arguments_.is_object()) return false;
  const auto it = arguments_.find(name);
  if (it == arguments_.end()) return false;
  const auto has_nul = [](const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
  };
  return has_nul(*it) || (it->is_array() && std::ranges::any_of(*it, has_nul));
}

json property(std::string_view type, std::string_view description) {
  return json::object({{"type", type}, {"description", description}});
}

json pages_property() {
  return property("string",
                  "Optional page ranges to read (e.g. '1-3, 5', '8-'); every page when left out");
}

json object_schema(json properties, std::vector<std::string> required) {
  return json::object({{"type", "object"},
                       {"properties", std::move(properties)},
                       {"required", std::move(required)}});
}

json file_only_schema() {
  return object_schema(json::object({{"file", property("string", "Path to the PDF file")}}),
                       {"file"});
}

std::string invalid_path_message(const char* name) {
  return std::string("Invalid path in '") + name + "': it contains a NUL character";
}

RunOptions run_options(const Arguments& args) {
  RunOptions options;
  options.password = args.text("password").value_or(std::string());
  return options;
}

json text_result(std::string text) {
  json item = json::object({{"type", "text"}, {"text", std::move(text)}});
  return json::object({{"content", json::array({std::move(item)})}});
}

}  // namespace orvane::mcp
