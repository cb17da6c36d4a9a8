// A PDF this engine has just written, read back before it replaces anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/objstm/xref_check.h"

namespace orvane::qpdf {

// Reads `file` (open for reading and writing, as AtomicOutput gives it) the way a strict reader
// does: its cross-reference data as written, never reconstructed, then its catalog and the root of
// its page tree, and then the data of the streams numbered in `remade` (sorted; objects of
// generation 0, as qpdf writes them): a Flate stream must inflate to its end, a DCT one start
// as a JPEG image does. The error, "the output failed its own check: …", names
// what did not hold: the file does not open, has no page tree, its tree counts other pages than
// `pages` (when given), or a stream does not decode. An encrypted output is opened with
// `password`. The file position is left anywhere.
[[nodiscard]] std::expected<void, std::string> check_written_pdf(
    std::FILE* file, std::optional<std::uint64_t> pages, const std::string& password = {},
    const std::vector<int>& remade = {});

}  // namespace orvane::qpdf
