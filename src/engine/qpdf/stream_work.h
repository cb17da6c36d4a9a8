// What is done to one stream's bytes to make them smaller without changing what they decode to:
// outer ASCII layers dropped, unfiltered data deflated, a Flate layer deflated again.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deflate.h"

namespace orvane::qpdf {

// Flate layers that would decode to more than this are left as they are.
constexpr std::size_t k_max_decoded = std::size_t{256} << 20;
// A Flate stream at least this large lets go of its stored bytes once they are decoded: it is
// then held decoded, and its new bytes are being made. A stream that was this large, stored or
// decoded, gives the heap's free memory back when it is done. A Flate stream of this size with
// nothing above it is inflated as qpdf reads it (shrink_large_flate), never held as stored.
constexpr std::size_t k_large_stream = std::size_t{1} << 20;

// A hash of stream bytes that can be taken as they come: the same whether the bytes are seen at
// once or in parts.
class ContentHash {
 public:
  void add(std::string_view bytes) {
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  [[nodiscard]] std::size_t value() const { return (std::size_t{crc_} << 32) ^ size_; }

 private:
  std::uint32_t crc_ = 0;
  std::size_t size_ = 0;
};

inline std::size_t hash_of(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash.value();
}

// What is done to one stream's bytes; filled on the calling thread, run on any thread.
struct StreamWork {
  enum class Text { ascii85, ascii_hex };
  enum class Below { nothing, flate, other };

  QPDFObjGen id;                       // the stream's
  std::string raw;                     // the stream's bytes as stored; only read by run()
  std::vector<Text> layers;            // outer text encodings, dropped
  Below below = Below::other;          // what lies under them
  bool may_deflate = false;            // for Below::nothing: whether to deflate
  bool deflated = false;               // run() added a Flate layer
  std::optional<std::string> smaller;  // run()'s new bytes, when they are smaller
  std::size_t hash = 0;                // of the final bytes
  bool spilled = false;                // `smaller` was moved to the spill file
  std::size_t largest = 0;             // the most bytes held at once, stored or decoded

  [[nodiscard]] std::string_view stored() const { return raw; }
  // Whether run() has anything to do: text layers to drop, or a layer to deflate.
  [[nodiscard]] bool works() const { return !layers.empty() || below != Below::other; }
  // Whether the stream is inflated as qpdf reads it instead (shrink_large_flate), given the
  // length its dictionary declares.
  [[nodiscard]] bool inflated_as_read(std::size_t declared) const {
    return layers.empty() && below == Below::flate && declared >= k_large_stream;
  }

  // Does the work, unless it would deflate or decode more than `most` bytes: then false, and
  // nothing is changed.
  bool run(ZlibCodec& codec, std::size_t most = k_max_decoded);

  // Drops the text layers, then deflates plain data or re-deflates the Flate layer below them.
  // The decoded content stays the same: a Flate layer gives way to another Flate layer of the
  // same bytes, so DecodeParms (predictors) keep their meaning. Images are never decoded.
  // With `let_go`, a Flate layer's stored bytes are released once decoded. False, with nothing
  // changed, when the bytes to deflate would be more than `most` (a Flate layer that does not
  // decode within `most`, when that is below k_max_decoded, counts as such).
  bool transform(ZlibCodec& codec, bool let_go, std::size_t most);
};

}  // namespace orvane::qpdf
