// Several files in one request body, as the dashboard's merge and split send them: a sequence of
// parts, each written as its length in decimal ASCII digits, one line feed, then that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ui/body_file.h"

namespace orvane::ui {

// Where one part's bytes are in the body.
struct UploadPart {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const UploadPart&) const = default;
};

// The parts of the body `body` reads, at most `max_parts` of them; the error says what is wrong
// with the framing, or that there are more parts than that.
[[nodiscard]] std::expected<std::vector<UploadPart>, std::string> split_upload_parts(
    BodyReader& body, std::size_t max_parts);

// `parts` framed as split_upload_parts reads them.
[[nodiscard]] std::string join_upload_parts(const std::vector<std::string_view>& parts);

}  // namespace orvane::ui
