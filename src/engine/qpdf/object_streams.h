// Object streams and a cross-reference stream for a file that QPDFWriter has just written
// without them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <map>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <set>
#include <string>

#include "engine/deflate.h"

namespace orvane {

// The file `input` (open for reading) as QPDFWriter wrote it (not encrypted, not linearized, no
// object streams, a classic cross-reference table) and `xref`, the table the writer reports for it,
// written to `output` with its objects packed into object streams of at most `stream_bytes` of
// content each (more only for a single larger object), every object numbered and written as
// before, those streams and a cross-reference stream deflated by `codec` (and helpers of its level
// on at most `threads` threads in all), and the header version raised to 1.5 where it was lower.
// Objects in `top_level` (streams, signature dictionaries) and anything not written on one line
// stay outside; the file is read once, straight through, and only the objects being packed are
// held in memory. False when `input` does not have the expected shape (then `output` is not
// usable); the error when reading or writing fails. Both files are left open.
[[nodiscard]] std::expected<bool, std::string> pack_object_streams(
    std::FILE* input, std::FILE* output, const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
    const std::set<int>& top_level, ZlibCodec& codec, std::size_t stream_bytes,
    std::size_t threads);

}  // namespace orvane
