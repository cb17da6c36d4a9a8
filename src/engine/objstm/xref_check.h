// A PDF whose every byte this engine wrote (merge's object streams, split's pages), checked from
// its cross-reference data before it replaces anything: what a strict reader needs, at a fraction
// of the cost of opening it with one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The words every failed check of an output starts with.
inline constexpr std::string_view k_failed_check = "the output failed its own check: ";

// Reads `file` (open for reading, as AtomicOutput gives it) the way a strict reader does, with
// nothing reconstructed: startxref leads to one cross-reference table or stream (no /Prev, no
// encryption) whose entries cover every object number below its /Size; each object in use starts
// where its entry says with "N G obj", and each object in an object stream is listed there under
// its number at the index its entry gives; the trailer's /Root is a dictionary whose /Pages is a
// dictionary counting `pages` (when given). The error, "the output failed its own check: …",
// names what did not hold. The file position is left anywhere.
[[nodiscard]] std::expected<void, std::string> check_own_pdf(std::FILE* file,
                                                             std::optional<std::uint64_t> pages);

}  // namespace orvane
