#include "mcp/versions.h"

#include <array>
#include <utility>

namespace orvane::mcp {
namespace {

constexpr std::array<std::pair<Protocol, std::string_view>, 4> k_names = {{
    {Protocol::v2024_11_05, "2024-11-05"},
    {Protocol::v2025_03_26, "2025-03-26"},
    {Protocol::v2025_06_18, "2025-06-18"},
    {Protocol::v2025_11_25, "2025-11-25"},
}};

}  // namespace

std::string_view protocol_name(Protocol protocol) {
  for (const auto& [value, name] : k_names) {
    if (value == protocol) return name;
  }
  return k_names.back().second;
}

Protocol agree_protocol(std::string_view requested) {
  for (const auto& [value, name] : k_names) {
    if (name == requested) return value;
  }
  return k_newest_protocol;
}

}  // namespace orvane::mcp
