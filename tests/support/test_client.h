// Test helpers for the dashboard: a raw TCP client, response parsing, the temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ui::testing {

struct ParsedResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// Status, headers and body of one response; nullopt when the bytes are not one.
inline std::optional<ParsedResponse> parse_response(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || !bytes.starts_with("HTTP/1.1 ")) return std::nullopt;
  ParsedResponse parsed;
  parsed.status = std::stoi(bytes.substr(9, 3));
  std::size_t line = bytes.find("\r\n") + 2;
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

inline asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Sends `request`, optionally half-closes, and reads until the server closes the connection.
inline std::string exchange(std::uint16_t port, const std::string& request,
                            bool half_close = false) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect(loopback(port));
  asio::write(socket, asio::buffer(request));
  if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string response;
  std::error_code error;
  char buffer[65536];
  while (!error) {
    const std::size_t count = socket.read_some(asio::buffer(buffer), error);
    response.append(buffer, count);
  }
  return response;
}

// A request with a body and its Content-Length.
inline std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/pdf\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Points the temporary directory (TMPDIR) of this process at `directory` for its lifetime.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& directory) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};

// Names of the entries of `directory`.
inline std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace orvane::ui::testing
