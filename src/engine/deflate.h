// Whole-buffer zlib streams (RFC 1950) through libdeflate.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace orvane {

// One compressor and one decompressor. Not thread-safe: use one codec per thread; several codecs
// may work at once.
class ZlibCodec {
 public:
  // `level` is libdeflate's, 1 to 12.
  explicit ZlibCodec(int level);

  // The zlib stream of `data` when it takes at most `limit` bytes; nullopt when it does not fit
  // (or memory runs out).
  [[nodiscard]] std::optional<std::string> compress(std::string_view data, std::size_t limit);

  // The content of the complete, checksum-verified zlib stream at the start of `data` (bytes after
  // its end are ignored); nullopt when the stream is damaged, incomplete or would decode to more
  // than `max_size` bytes. The view stays valid until the next decompress().
  [[nodiscard]] std::optional<std::string_view> decompress(std::string_view data,
                                                           std::size_t max_size);

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const noexcept;
  };
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const noexcept;
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  // Reused between calls: no fresh, zero-filled buffer per stream.
  std::string compressed_;
  std::string decompressed_;
};

// Runs work(codec, i) for every i in [0, count), spread over the calling thread and up to
// k_max_threads - 1 helpers (never more threads than cores), each with its own codec of `level`.
// Items are taken in index order, so put the largest first. An item whose work throws is left as
// it was. Returns when every item is done.
inline constexpr std::size_t k_max_threads = 4;
void deflate_in_parallel(std::size_t count, int level,
                         const std::function<void(ZlibCodec&, std::size_t)>& work);

}  // namespace orvane
