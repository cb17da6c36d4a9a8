#include "mcp/mcp_server.h"

#include <cerrno>
#include <exception>
#include <ios>
#include <system_error>

#include "mcp/protocol.h"

namespace orvane::mcp {
namespace {

std::string describe_errno(int error) {
  return error == 0 ? std::string("unknown error") : std::generic_category().message(error);
}

// Reads one line into `line` without its line feed, or a carriage return directly before it.
// False at the end of input. With badbit among `in`'s exceptions, a failed read throws the
// stream buffer's own error (for a file descriptor: std::ios_base::failure with the errno).
bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!in.eof() && line.ends_with('\r')) line.pop_back();
  return true;
}

std::expected<void, std::string> serve(std::istream& in, std::ostream& out) {
  std::string line;
  while (true) {
    try {
      if (!read_line(in, line)) return {};
    } catch (const std::system_error& error) {
      return std::unexpected("Stdin read error: " + error.code().message());
    } catch (const std::exception& error) {
      return std::unexpected(std::string("Stdin read error: ") + error.what());
    }
    std::optional<std::string> response = respond_to_line(line);
    if (!response) continue;
    response->push_back('\n');
    errno = 0;
    out.write(response->data(), static_cast<std::streamsize>(response->size()));
    if (!out) return std::unexpected("Stdout write error: " + describe_errno(errno));
    out.flush();
    if (!out) return std::unexpected("Stdout flush error: " + describe_errno(errno));
  }
}

}  // namespace

std::expected<void, std::string> run_mcp_server(std::istream& in, std::ostream& out) {
  const std::ios::iostate saved = in.exceptions();
  std::expected<void, std::string> outcome;
  try {
    in.exceptions(saved | std::ios::badbit);
    outcome = serve(in, out);
  } catch (const std::system_error& error) {  // `in` had failed before the loop began
    outcome = std::unexpected("Stdin read error: " + error.code().message());
  }
  try {
    in.exceptions(saved);
  } catch (const std::exception&) {
    // `in` keeps its state; the outcome above already tells of the failure.
  }
  return outcome;
}

}  // namespace orvane::mcp
