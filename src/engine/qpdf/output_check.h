// A PDF this engine has just written, read back before it replaces anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/objstm/xref_check.h"

namespace orvane::qpdf {

// Reads `file` (open for reading and writing, as AtomicOutput gives it) the way a strict reader
// does: its cross-reference data as written, never reconstructed, then its catalog and the root of
// its page tree. The error, "the output failed its own check: …", names what did not hold: the file
// does not open, has no page tree, or its tree counts other pages than `pages` (when given). An
// encrypted output is opened with `password`. The file position is left anywhere.
[[nodiscard]] std::expected<void, std::string> check_written_pdf(std::FILE* file,
                                                                 std::optional<std::uint64_t> pages,
                                                                 const std::string& password = {});

}  // namespace orvane::qpdf
