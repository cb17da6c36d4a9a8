#include "mcp_server.h"

#include "engine.h"

namespace orvane::mcp {

std::expected<void, std::string> run_mcp_server(std::istream& in, std::ostream& /*out*/) {
  std::string line;
  while (std::getline(in, line)) {
  }
  return {};
}

}  // namespace orvane::mcp
