#include <iostream>

#include "main/commands/commands.h"
#include "main/commands/console.h"
#include "mcp/mcp_server.h"
#include "platform/platform.h"
#include "text/text.h"

namespace orvane::cli {

// Standard output carries protocol lines only. Unhooked from C stdio, the C++ streams read and
// write the descriptors directly, so a failed read is reported instead of looking like the end
// of input; a closed pipe becomes a write error instead of a signal.
int run_mcp(const McpCommand& /*mcp*/, bool /*colour*/) {
  std::ios::sync_with_stdio(false);
  platform::ignore_broken_pipe();
  const auto served = mcp::run_mcp_server(std::cin, std::cout);
  if (!served) {
    print_err("Error: " + text::debug_quoted("MCP Server error: " + served.error()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace orvane::cli
