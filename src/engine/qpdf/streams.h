// The streams of a qpdf document made smaller before it is written: each one shrunk
// (stream_shrink.cpp, over stream_plan, stream_work, spill_file and large_flate), then identical
// ones stored once (identical_streams.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deflate.h"

namespace orvane::qpdf {

inline std::string_view view_of(const Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize()};
}

// Shrinks every stream it can, losslessly: outer ASCII layers dropped, unfiltered data deflated
// (except plain XMP metadata when `metadata_plain`), Flate layers deflated again at libdeflate's
// `codec`'s level, each only where the result is smaller. Works in batches of bounded memory, the
// deflate work spread over up to `threads` threads by its size (`codec` on the calling one); a
// `small_document` deflates its small streams last, in small batches shared out as their size
// warrants. Returns a hash of each stream's final bytes (nullopt where they cannot be read; such a
// stream stays as it is).
[[nodiscard]] std::vector<std::optional<std::size_t>> shrink_streams(
    std::vector<QPDFObjectHandle>& streams, bool metadata_plain, ZlibCodec& codec,
    std::size_t threads, bool small_document);

// A place where a stream is referred to: the dictionary or array that holds the reference, and
// the reference's key (dictionaries) or index (arrays; -1 for a dictionary).
struct StreamReference {
  QPDFObjectHandle container;
  std::string key;
  int index = -1;
};

// Streams with the same dictionary and the same bytes become one: the `references` to the later
// ones (every place where the document's reachable objects refer to a stream) are pointed at the
// first, and the writer drops the rest as unreachable. `hashes` are shrink_streams' results for
// `streams`.
void store_identical_streams_once(std::vector<QPDFObjectHandle>& streams,
                                  const std::vector<std::optional<std::size_t>>& hashes,
                                  std::vector<StreamReference>& references);

}  // namespace orvane::qpdf
