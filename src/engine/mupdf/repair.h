// MuPDF's repair of damaged files, as bytes that another PDF library can read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::mupdf {

// The PDF in `bytes` as MuPDF opens it (repairing a broken cross-reference table, a missing
// trailer, wrong stream lengths), saved anew in memory. The error is MuPDF's message.
// Thread-safe.
[[nodiscard]] std::expected<std::string, std::string> repaired_copy(std::string_view bytes);

}  // namespace orvane::mupdf
