// A large Flate stream made smaller without ever holding its stored bytes whole.
#pragma once

#include <cstddef>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/deflate.h"
#include "engine/qpdf/spill_file.h"

namespace orvane::qpdf {

// Content longer than this of a stream that is inflated as it is read is deflated in pieces of
// this size, so that it is never held whole beside a compressor and its new bytes. At this size
// joined pieces cost about 0.04 % more than one deflate of the whole at the same level. (At 1 MiB,
// 0.15 % to 1.4 %.)
constexpr std::size_t k_piece_bytes = std::size_t{4} << 20;

// What became of a stream that shrink_large_flate worked on.
struct LargeFlate {
  bool readable = false;  // its bytes could be read
  bool spilled = false;   // its new bytes are in the spill file
  std::size_t held = 0;   // the most content held at once
  std::size_t hash = 0;   // of its final bytes
};

// A large Flate stream with nothing above it, inflated as qpdf reads it, so that its stored bytes
// are never held whole. Content of up to k_piece_bytes is deflated whole by `codec`, as any other
// stream's; longer content in pieces, each written to `spill` as soon as it is made. The new bytes
// are kept only when smaller, as elsewhere. Runs on the calling thread: it reads from qpdf.
LargeFlate shrink_large_flate(QPDFObjectHandle& stream, ZlibCodec& codec, SpillFile& spill);

}  // namespace orvane::qpdf
