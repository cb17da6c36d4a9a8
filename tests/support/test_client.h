// Test helpers for the dashboard: a raw TCP client, response parsing, the temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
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
std::optional<ParsedResponse> parse_response(const std::string& bytes);

asio::ip::tcp::endpoint loopback(std::uint16_t port);

// Sends `request`, optionally half-closes, and reads until the server closes the connection.
std::string exchange(std::uint16_t port, const std::string& request, bool half_close = false);

// The Host header line that the dashboard on `port` answers.
std::string host_header(std::uint16_t port);

// `request` with the Host header for `port` added after its first line.
std::string addressed(std::uint16_t port, const std::string& request);

// A request with a body and its Content-Length, addressed to the dashboard on `port`.
std::string post(std::uint16_t port, const std::string& path, const std::string& body);

// Points this process's temporary directory (TMPDIR; on Windows TMP) at `directory` for its
// lifetime.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& directory);
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Names of the entries of `directory`.
std::vector<std::string> entries(const std::filesystem::path& directory);

}  // namespace orvane::ui::testing
