#include "engine/qpdf/stream_work.h"

#include <algorithm>
#include <utility>

#include "engine/transport_filters.h"

namespace orvane::qpdf {
namespace {

// An unfiltered stream is deflated only when that saves at least this much: zlib's header and
// checksum plus the new "Filter" entry cost about as much.
constexpr std::size_t k_min_gain = 20;

}  // namespace

bool StreamWork::run(ZlibCodec& codec, std::size_t most) {
  const std::size_t stored_size = raw.size();
  if (works() && stored_size > most) return false;
  largest = stored_size;
  const bool large = stored_size >= k_large_stream;
  if (large) hash = hash_of(stored());  // before the bytes may go
  if (!transform(codec, large, most)) return false;
  if (smaller && smaller->size() >= stored_size) {
    smaller.reset();
    deflated = false;
  }
  if (smaller) {
    hash = hash_of(*smaller);
  } else if (!large) {
    hash = hash_of(stored());
  }
  return true;
}

bool StreamWork::transform(ZlibCodec& codec, bool let_go, std::size_t most) {
  if (!works()) return true;
  std::string decoded;
  std::string_view data = stored();
  for (const Text layer : layers) {
    auto next = layer == Text::ascii85 ? decode_ascii85(data) : decode_ascii_hex(data);
    if (!next) return true;
    decoded = std::move(*next);
    data = decoded;
  }
  std::optional<std::string> packed;
  if (below == Below::nothing && may_deflate && data.size() >= k_min_gain) {
    if (data.size() > most) return false;
    packed = codec.compress(data, data.size() - k_min_gain);
    deflated = packed.has_value();
  } else if (below == Below::flate && data.size() > 1) {
    const auto content = codec.decompress(data, std::min(most, k_max_decoded));
    if (!content && most < k_max_decoded) return false;
    if (content) {
      largest = std::max(largest, content->size());
      const std::size_t limit = data.size() - 1;
      if (let_go && layers.empty()) std::string().swap(raw);
      packed = codec.compress(*content, limit);
    }
  }
  if (packed) {
    smaller = std::move(packed);
  } else if (!layers.empty()) {
    smaller = std::move(decoded);
  }
  return true;
}

}  // namespace orvane::qpdf
