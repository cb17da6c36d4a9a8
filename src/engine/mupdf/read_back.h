// A PDF that MuPDF has just written (the searchable copy of ocr, an update after the input's own
// bytes), read back before it replaces anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::mupdf {

// Opens `path` with MuPDF in a context of its own (with `password` when given) and loads each of
// its pages. The error, "the output failed its own check: …", names what did not hold: the file
// does not open, needed repairing to open (its cross-reference data is not as written), holds
// other than `pages` pages, or a page does not load.
[[nodiscard]] std::expected<void, std::string> check_read_back(const std::filesystem::path& path,
                                                               std::uint64_t pages,
                                                               const std::string& password);

}  // namespace orvane::mupdf
