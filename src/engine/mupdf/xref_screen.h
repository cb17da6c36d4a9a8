// A look at a file's chain of cross-reference sections before MuPDF reads it: a cross-reference
// stream that declares absurd entry widths or counts would have MuPDF read billions of bytes one by
// one, or allocate a table of millions of entries, for a file of a few hundred bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::mupdf {

// Reads up to `size` bytes of the file at `offset` (fewer at its end; empty on failure).
using ReadAt = std::function<std::string(std::int64_t offset, std::size_t size)>;

// Where the digits of the offset after the file's last "startxref" keyword are (as MuPDF finds
// it, in the last 1,024 bytes of the file), when the cross-reference streams that the chain of
// sections from it reaches (through /Prev and /XRefStm) include one whose /W, /Size or /Index
// is absurd: an entry field wider than limits::k_max_xref_field_bytes, a negative count, or more
// entries than limits::xref_entry_budget allows. nullopt when the chain is sound, or when it
// cannot be followed (MuPDF then finds for itself what is wrong). A reader that sees zeros there
// rebuilds the cross-reference table by scanning the file, as for any damaged one.
struct StartOffset {
  std::int64_t at = 0;
  std::size_t length = 0;
};
[[nodiscard]] std::optional<StartOffset> absurd_xref_start(const ReadAt& read,
                                                           std::int64_t file_size);

}  // namespace orvane::mupdf
