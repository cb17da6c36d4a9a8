// A PDF this engine has just written, read back before it replaces anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::qpdf {

// The words every failed check starts with.
inline constexpr std::string_view k_failed_check = "the output failed its own check: ";

// Reads `file` (open for reading and writing, as AtomicOutput gives it) the way a strict reader
// does: its cross-reference data as written, never reconstructed, and its page tree walked. The
// error, "the output failed its own check: …", names what did not hold: the file does not open, or
// it holds another number of pages than `pages`. An encrypted output is opened with `password`.
// The file position is left anywhere.
[[nodiscard]] std::expected<void, std::string> check_written_pdf(std::FILE* file,
                                                                 std::uint64_t pages,
                                                                 const std::string& password = {});

}  // namespace orvane::qpdf
