// Several files in one request body, as the dashboard's merge and split send them: a sequence of
// parts, each written as its length in decimal ASCII digits, one line feed, then that many bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {

// The parts of `body`, viewing into it; the error says what is wrong with the framing.
[[nodiscard]] std::expected<std::vector<std::string_view>, std::string> split_upload_parts(
    std::string_view body);

// `parts` framed as split_upload_parts reads them.
[[nodiscard]] std::string join_upload_parts(const std::vector<std::string_view>& parts);

}  // namespace orvane::ui
