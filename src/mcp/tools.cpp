#include "mcp/tools.h"

#include <string>
#include <vector>

#include "mcp/tools/tool.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

// Every tool, in the order tools/list gives them; each is defined in tools/<name>.cpp.
const std::vector<Tool>& all_tools() {
  static const std::vector<Tool> tools = {
      pdf_info_tool(),         pdf_extract_text_tool(),  pdf_merge_tool(),
      pdf_split_tool(),        pdf_compress_tool(),      pdf_extract_tables_tool(),
      pdf_read_text_tool(),    pdf_render_page_tool(),   pdf_rotate_pages_tool(),
      pdf_delete_pages_tool(), pdf_reorder_pages_tool(),
  };
  return tools;
}

}  // namespace

const nlohmann::json& tool_catalogue() {
  static const json catalogue = [] {
    json tools = json::array();
    for (const Tool& tool : all_tools()) {
      tools.push_back(json::object({{"name", tool.name},
                                    {"description", tool.description},
                                    {"inputSchema", tool.schema()}}));
    }
    return tools;
  }();
  return catalogue;
}

ToolOutcome call_tool(const nlohmann::json& params) {
  static const json null_value;
  std::string name;
  const json* arguments = &null_value;
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (const auto it = params.find("arguments"); it != params.end()) arguments = &*it;
  }
  for (const Tool& tool : all_tools()) {
    if (tool.name == name) return tool.handler(Arguments(*arguments));
  }
  return std::unexpected(ToolError{-32601, "Tool not found: " + name});
}

}  // namespace orvane::mcp
