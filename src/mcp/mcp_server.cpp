#include "mcp/mcp_server.h"

#include <cerrno>
#include <exception>
#include <ios>
#include <new>
#include <system_error>

#include "mcp/protocol.h"

namespace orvane::mcp {
namespace {

std::string describe_errno(int error) {
  return error == 0 ? std::string("unknown error") : std::generic_category().message(error);
}

enum class LineRead { line, overlong, end };

// Reads one line into `line` without its line feed, or a carriage return directly before it; a
// line longer than k_max_line_bytes is read to its end and dropped (`overlong`). `end` at the end
// of input. With badbit among `in`'s exceptions, a failed read throws the stream buffer's own
// error (for a file descriptor: std::ios_base::failure with the errno).
LineRead read_line(std::istream& in, std::string& line) {
  line.clear();
  bool overlong = false;
  bool read_any = false;
  char chunk[1 << 16];
  while (true) {
    in.getline(chunk, sizeof chunk);
    auto got = static_cast<std::size_t>(in.gcount());
    const bool full = in.fail() && !in.eof() && got == sizeof chunk - 1;
    const bool ended = !in.fail() && !in.eof();  // the line feed was read, and counted
    if (ended) --got;
    if (got > 0 || ended) read_any = true;
    if (!overlong && line.size() + got > k_max_line_bytes) {
      overlong = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!overlong) line.append(chunk, got);
    if (full) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      continue;
    }
    if (!read_any) return LineRead::end;
    if (in.fail()) in.clear(in.rdstate() & ~std::ios::failbit);
    if (overlong) return LineRead::overlong;
    if (ended && line.ends_with('\r')) line.pop_back();
    return LineRead::line;
  }
}

std::expected<void, std::string> serve(std::istream& in, std::ostream& out) {
  std::string write_error;
  Session session([&](const std::string& answer) {
    errno = 0;
    out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
    out.put('\n');
    if (!out) {
      write_error = "Stdout write error: " + describe_errno(errno);
      return false;
    }
    out.flush();
    if (!out) {
      write_error = "Stdout flush error: " + describe_errno(errno);
      return false;
    }
    return true;
  });
  std::string line;
  while (true) {
    LineRead read = LineRead::end;
    try {
      read = read_line(in, line);
      if (read == LineRead::end) break;
    } catch (const std::system_error& error) {
      session.finish();
      return std::unexpected("Stdin read error: " + error.code().message());
    } catch (const std::exception& error) {
      session.finish();
      return std::unexpected(std::string("Stdin read error: ") + error.what());
    }
    if (!(read == LineRead::overlong ? session.handle_overlong_line() : session.handle(line)))
      break;
  }
  // The calls still running are answered before the server ends.
  session.finish();
  if (!write_error.empty()) return std::unexpected(write_error);
  return {};
}

// The -32603 answer to `line`, whose handling failed with `what`; nothing for a notification.
std::optional<std::string> internal_error(std::string_view line, const char* what) {
  nlohmann::json id;
  if (const auto request = parse_line(line); request && request->is_object()) {
    const auto member = request->find("id");
    if (member == request->end()) return std::nullopt;
    id = *member;
  }
  return serialise(make_error(id, -32603, std::string("Internal error: ") + what));
}

}  // namespace

std::optional<std::string> handle_line(std::string_view line) noexcept {
  try {
    try {
      return respond_to_line(line);
    } catch (const std::bad_alloc&) {
      return internal_error(line, "out of memory");
    } catch (const std::exception& error) {
      return internal_error(line, error.what());
    } catch (...) {
      return internal_error(line, "unexpected failure");
    }
  } catch (...) {
    // Not even the error could be made: answer without the request's id.
    return std::string(
        R"({"error":{"code":-32603,"message":"Internal error"},"id":null,"jsonrpc":"2.0"})");
  }
}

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
