/*
 * Packs several byte strings into one request body and takes them apart again without copying.
 * Each part is found by its length alone, so it may hold line feeds, digits or zero bytes. The
 * returned views are valid as long as the body they point into.
 */
#include "ui/upload_parts.h"

#include <cstdint>

namespace orvane::ui {

std::expected<std::vector<std::string_view>, std::string> split_upload_parts(
    std::string_view body) {
  std::vector<std::string_view> parts;
  while (!body.empty()) {
    const std::size_t newline = body.find('\n');
    // 20 digits hold every 64-bit length; more would be a framing error anyway.
    if (newline == std::string_view::npos || newline == 0 || newline > 20) {
      return std::unexpected(std::string("part ") + std::to_string(parts.size() + 1) +
                             " does not start with its length");
    }
    std::uint64_t length = 0;
    for (const char c : body.substr(0, newline)) {
      // Stops before length * 10 + 9 could pass the 64-bit maximum, so the sum below cannot wrap.
      if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
        return std::unexpected(std::string("part ") + std::to_string(parts.size() + 1) +
                               " does not start with its length");
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    body.remove_prefix(newline + 1);
    // Tested before substr, which would quietly cut the part short; it also makes the casts to
    // size_t lossless.
    if (length > body.size()) {
      return std::unexpected(std::string("part ") + std::to_string(parts.size() + 1) +
                             " is shorter than its length says");
    }
    parts.push_back(body.substr(0, static_cast<std::size_t>(length)));
    body.remove_prefix(static_cast<std::size_t>(length));
  }
  return parts;
}

std::string join_upload_parts(const std::vector<std::string_view>& parts) {
  std::string body;
  for (const std::string_view part : parts) {
    body += std::to_string(part.size());
    body += '\n';
    body += part;
  }
  return body;
}

}  // namespace orvane::ui
