#include "ui/upload_parts.h"

#include <optional>

namespace orvane::ui {
namespace {

// 20 digits hold every 64-bit length; more would be a framing error anyway.
constexpr std::size_t k_max_length_digits = 20;

std::string part_error(std::size_t index, std::string_view what) {
  return "part " + std::to_string(index + 1) + " " + std::string(what);
}

}  // namespace

std::expected<std::vector<UploadPart>, std::string> split_upload_parts(BodyReader& body,
                                                                       std::size_t max_parts) {
  std::vector<UploadPart> parts;
  std::uint64_t at = 0;
  while (at < body.size()) {
    if (parts.size() == max_parts) {
      return std::unexpected("more than " + std::to_string(max_parts) + " parts");
    }
    const std::optional<std::string> start = body.read(at, k_max_length_digits + 1);
    if (!start) return std::unexpected(std::string("the upload cannot be read back"));
    const std::size_t newline = start->find('\n');
    if (newline == std::string::npos || newline == 0) {
      return std::unexpected(part_error(parts.size(), "does not start with its length"));
    }
    std::uint64_t length = 0;
    for (const char c : std::string_view(*start).substr(0, newline)) {
      if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
        return std::unexpected(part_error(parts.size(), "does not start with its length"));
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    at += newline + 1;
    if (length > body.size() - at) {
      return std::unexpected(part_error(parts.size(), "is shorter than its length says"));
    }
    parts.push_back({at, length});
    at += length;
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
