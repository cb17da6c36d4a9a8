#include "mcp/tools.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "mcp/tools/tool.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

// Every tool, in the order tools/list gives them; each is defined in tools/<name>.cpp.
const std::vector<Tool>& all_tools() {
  static const std::vector<Tool> tools = {
      pdf_info_tool(),         pdf_extract_text_tool(), pdf_merge_tool(),
      pdf_split_tool(),        pdf_compress_tool(),     pdf_extract_tables_tool(),
      pdf_read_text_tool(),    pdf_search_tool(),       pdf_render_page_tool(),
      pdf_rotate_pages_tool(), pdf_delete_pages_tool(), pdf_reorder_pages_tool(),
  };
  return tools;
}

json annotations(const Tool& tool) {
  json hints = json::object({{"title", tool.title},
                             {"readOnlyHint", tool.effect == Effect::reads},
                             {"openWorldHint", false}});
  if (tool.effect == Effect::writes) {
    // A tool that writes makes new files from its inputs; the same call again writes the same.
    hints["destructiveHint"] = false;
    hints["idempotentHint"] = true;
  }
  return hints;
}

json catalogue_of(Protocol protocol) {
  json tools = json::array();
  for (const Tool& tool : all_tools()) {
    if (tool.modern_only && !is_modern(protocol)) continue;
    std::string description(tool.description);
    if (is_modern(protocol)) description += tool.modern_note;
    json entry = json::object({{"name", tool.name},
                               {"description", std::move(description)},
                               {"inputSchema", tool.schema(protocol)}});
    if (is_modern(protocol)) {
      entry["title"] = tool.title;
      entry["annotations"] = annotations(tool);
      if (tool.output_schema != nullptr && protocol >= Protocol::v2025_06_18) {
        entry["outputSchema"] = tool.output_schema();
      }
    }
    tools.push_back(std::move(entry));
  }
  return tools;
}

std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "a whole number";
    case json::value_t::number_float:
      return "a number";
    default:
      return "not a JSON value";
  }
}

bool has_type(const json& value, std::string_view type) {
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return std::abs(number) <= 9.0e15 && std::trunc(number) == number;
  }
  if (type == "number") return value.is_number();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return true;
}

// The parts, one after the other (GCC 12 warns wrongly on long chains of string +).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

// The arguments against `schema` (an object of properties, the required ones, no others): each
// fault named, or nullopt when there is none.
std::optional<std::string> argument_faults(std::string_view tool, const json& arguments,
                                           const json& schema) {
  std::vector<std::string> faults;
  const json& properties = schema.at("properties");
  if (!arguments.is_null() && !arguments.is_object()) {
    return joined(
        {"The arguments of ", tool, " must be an object, not ", type_name(arguments), "."});
  }
  for (const json& required : schema.at("required")) {
    const std::string& name = required.get_ref<const std::string&>();
    if (!arguments.is_object() || !arguments.contains(name)) {
      const json& property = properties.at(name);
      faults.push_back(
          joined({"`", name, "` is missing (", property.at("type").get_ref<const std::string&>(),
                  ": ", property.at("description").get_ref<const std::string&>(), ")"}));
    }
  }
  if (arguments.is_object()) {
    for (const auto& [name, value] : arguments.items()) {
      const auto property = properties.find(name);
      if (property == properties.end()) {
        std::string known;
        for (const auto& [known_name, ignored] : properties.items()) {
          known.append(known.empty() ? "`" : ", `").append(known_name).append("`");
        }
        faults.push_back(
            joined({"`", name, "` is not an argument of ", tool, " (its arguments: ", known, ")"}));
        continue;
      }
      const std::string& type = property->at("type").get_ref<const std::string&>();
      if (!has_type(value, type)) {
        faults.push_back(
            joined({"`", name, "` must be ", type == "integer" ? "a whole number" : "a ",
                    type == "integer" ? "" : type, ", not ", type_name(value)}));
        continue;
      }
      if (type == "array" && property->contains("items")) {
        const std::string& item_type =
            property->at("items").at("type").get_ref<const std::string&>();
        for (const json& item : value) {
          if (!has_type(item, item_type)) {
            faults.push_back(joined({"`", name, "` must hold only elements of type ", item_type,
                                     ", not ", type_name(item)}));
            break;
          }
        }
      }
    }
  }
  if (faults.empty()) return std::nullopt;
  std::string text = joined({"Invalid arguments for ", tool, ":"});
  for (const std::string& fault : faults) text.append("\n- ").append(fault);
  text += "\nCall again with the arguments its input schema gives.";
  return text;
}

}  // namespace

const nlohmann::json& tool_catalogue(Protocol protocol) {
  static const std::array<json, 4> catalogues = {
      catalogue_of(Protocol::v2024_11_05), catalogue_of(Protocol::v2025_03_26),
      catalogue_of(Protocol::v2025_06_18), catalogue_of(Protocol::v2025_11_25)};
  return catalogues.at(static_cast<std::size_t>(protocol));
}

ToolOutcome call_tool(const nlohmann::json& params, const CallContext& context) {
  static const json null_value;
  std::string name;
  const json* arguments = &null_value;
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (const auto it = params.find("arguments"); it != params.end()) arguments = &*it;
  }
  const bool modern = is_modern(context.protocol);
  for (const Tool& tool : all_tools()) {
    if (tool.name != name || (tool.modern_only && !modern)) continue;
    if (modern) {
      if (auto faults = argument_faults(tool.name, *arguments, tool.schema(context.protocol))) {
        return std::unexpected(argument_error(std::move(*faults)));
      }
    }
    ToolOutcome outcome = tool.handler(Arguments(*arguments, context));
    // Under the versions before typed results, a record stays in the text alone.
    if (outcome && context.protocol < Protocol::v2025_06_18) outcome->erase("structuredContent");
    return outcome;
  }
  return std::unexpected(ToolError{-32601, "Tool not found: " + name, {}});
}

ToolOutcome tool_answer(ToolOutcome outcome, Protocol protocol) {
  if (outcome || !is_modern(protocol)) return outcome;
  if (outcome.error().code == -32601) {
    return std::unexpected(
        ToolError{-32602,
                  "Unknown tool: " + outcome.error().message.substr(sizeof("Tool not found: ") - 1),
                  {}});
  }
  ToolError& error = outcome.error();
  std::string text = error.advice.empty() ? std::move(error.message) : std::move(error.advice);
  json result = text_result(std::move(text));
  result["isError"] = true;
  return result;
}

}  // namespace orvane::mcp
