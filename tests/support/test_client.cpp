/*
 * Builds raw HTTP requests, sends them over a blocking loopback connection and splits the answer
 * into status, headers and body. A test makes its request with `post` or `addressed`, passes it to
 * `exchange` with the same port, and hands the bytes to `parse_response`. Each exchange uses a new
 * connection and relies on the server to close it. Apart from that, the temporary directory
 * variable is swapped for a scope and directories are listed.
 */
#include "test_client.h"

#include "platform/platform.h"
#include "testsupport.h"

namespace orvane::ui::testing {

ScopedTmpdir::ScopedTmpdir(const std::filesystem::path& directory)
    : name_(orvane::testing::temp_directory_variable()),
      old_(platform::environment(name_.c_str())) {
  orvane::testing::set_environment(name_, platform::display_path(directory));
}

ScopedTmpdir::~ScopedTmpdir() {
  // If the variable was unset before, `old_` is nullopt and it is removed again.
  orvane::testing::set_environment(name_, old_);
}

std::optional<ParsedResponse> parse_response(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || !bytes.starts_with("HTTP/1.1 ")) return std::nullopt;
  ParsedResponse parsed;
  // "HTTP/1.1 " is nine characters long, so the three digits start at index 9.
  parsed.status = std::stoi(bytes.substr(9, 3));
  std::size_t line = bytes.find("\r\n") + 2;
  // The last header's line break is found at `end`, which moves `line` to end + 2 and stops the
  // loop. Without headers it starts there.
  while (line < end + 2) {
    const std::size_t next = bytes.find("\r\n", line);
    const std::string header = bytes.substr(line, next - line);
    const std::size_t colon = header.find(": ");
    parsed.headers.emplace_back(header.substr(0, colon), header.substr(colon + 2));
    line = next + 2;
  }
  parsed.body = bytes.substr(end + 4);
  return parsed;
}

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

std::string exchange(std::uint16_t port, const std::string& request, bool half_close) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect(loopback(port));
  asio::write(socket, asio::buffer(request));
  if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string response;
  std::error_code error;
  char buffer[65536];
  // End of file and a reset both end the loop, and the bytes received so far are returned; a
  // failed connect or write throws.
  while (!error) {
    const std::size_t count = socket.read_some(asio::buffer(buffer), error);
    response.append(buffer, count);
  }
  return response;
}

std::string host_header(std::uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string addressed(std::uint16_t port, const std::string& request) {
  const std::size_t line_end = request.find("\r\n");
  // A request without a line break passes unchanged, so malformed ones can be sent as they are.
  if (line_end == std::string::npos) return request;
  return request.substr(0, line_end + 2) + host_header(port) + request.substr(line_end + 2);
}

std::string post(std::uint16_t port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\n" + host_header(port) +
         "Content-Type: application/pdf\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(platform::display_path(entry.path().filename()));
  }
  return names;
}

}  // namespace orvane::ui::testing
