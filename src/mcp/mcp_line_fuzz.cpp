// Fuzz target: any line gets at most one response line, which is valid JSON-RPC, and nothing
// escapes as an exception; in a session of a newer version, a line that does not parse gets the
// one -32700 answer. Tool calls run on files in the current directory only: a call whose
// arguments hold a path separator or ".." is not run (the fuzzer must not write over the system).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_server.h"
#include "mcp/protocol.h"
#include "text/text.h"

namespace {

bool names_outside(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.find_first_of("/\\") != std::string::npos || text.find("..") != std::string::npos ||
           (text.size() >= 2 && text[1] == ':');
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (names_outside(item)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.find('\n') != std::string_view::npos) return 0;
  if (const auto request = orvane::mcp::parse_line(line); request && names_outside(*request)) {
    return 0;
  }
  const auto response = orvane::mcp::handle_line(line);
  if (response) {
    const auto parsed = orvane::mcp::parse_line(*response);
    if (!parsed || !parsed->is_object() || !parsed->contains("jsonrpc")) std::abort();
  }

  std::vector<nlohmann::json> written;
  {
    orvane::mcp::Session session([&](const std::string& answer) {
      const auto parsed = orvane::mcp::parse_line(answer);
      if (!parsed || !parsed->is_object() || !parsed->contains("jsonrpc")) std::abort();
      written.push_back(*parsed);
      return true;
    });
    session.handle(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    session.handle(line);
    session.finish();
  }
  if (!orvane::text::is_blank(line) && !orvane::mcp::parse_line(line)) {
    if (written.size() != 2 || written[1].at("error").at("code") != -32700) std::abort();
  }
  return 0;
}
