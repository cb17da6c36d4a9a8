// Whole-buffer zlib streams (RFC 1950) through libdeflate, and streams too long to hold whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace orvane {

// One compressor and one decompressor, each made on first use (a compressor of the near-optimal
// levels is several MiB). Not thread-safe: use one codec per thread; several codecs may work at
// once.
class ZlibCodec {
 public:
  // `level` is libdeflate's, 1 to 12.
  explicit ZlibCodec(int level);

  [[nodiscard]] int level() const { return level_; }

  // The zlib stream of `data` when it takes at most `limit` bytes; nullopt when it does not fit
  // (or memory runs out).
  [[nodiscard]] std::optional<std::string> compress(std::string_view data, std::size_t limit);

  // The content of the complete, checksum-verified zlib stream at the start of `data` (bytes after
  // its end are ignored); nullopt when the stream is damaged, incomplete or would decode to more
  // than `max_size` bytes. The view stays valid until the next decompress() or trim().
  [[nodiscard]] std::optional<std::string_view> decompress(std::string_view data,
                                                           std::size_t max_size);

  // Lets go of a large decompress() buffer, so that one large stream does not keep its size for
  // the rest of the codec's life.
  void trim();

  // Lets go of everything it holds, its compressor's state included (made again on next use).
  void release();

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const noexcept;
  };
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const noexcept;
  };
  int level_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  // Reused between calls and never filled in advance: memory is touched only where libdeflate
  // writes.
  std::unique_ptr<char[]> decompressed_;
  std::size_t decompressed_capacity_ = 0;
};

// A zlib stream made of content that comes in pieces: each piece is deflated on its own by
// libdeflate and joined to the ones before, so that only one piece is held at a time. The stream
// is a little longer than a deflate of the whole content at the same level (up to 5 bytes at each
// join, and no match reaches back across one). Not thread-safe.
class PieceDeflater {
 public:
  // `level` is libdeflate's, 1 to 12.
  explicit PieceDeflater(int level);

  // The stream's next bytes: its header before the first piece, `piece` deflated, and the
  // checksum after the `last` one. nullopt when the piece could not be deflated (memory ran
  // out); the stream cannot go on then.
  [[nodiscard]] std::optional<std::string> add(std::string_view piece, bool last);

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const noexcept;
  };
  int level_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::uint32_t adler_ = 1;
  bool started_ = false;
};

// Content inflated from a zlib stream that comes in pieces (RFC 1950, the checksum verified).
// Not thread-safe.
class ZlibInflater {
 public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  enum class Status { more, full, done, damaged };
  // Inflates what it can of `input` into `out`, which has room for `room` bytes; `used` and
  // `made` get the bytes taken and written. full: `out` is full (call again with more room and
  // the rest of the input); more: all of `input` is taken; done: the stream ended (bytes after
  // its end are not taken); damaged: the stream is not valid (it stays so).
  [[nodiscard]] Status inflate(std::string_view input, char* out, std::size_t room,
                               std::size_t& used, std::size_t& made);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr std::size_t k_max_threads = 4;
// Deflate work that asks for more threads than k_max_threads takes at most this many: compress's
// image modes, whose documents are mostly image data.
inline constexpr std::size_t k_most_threads = 8;
inline constexpr std::size_t k_bytes_per_thread = std::size_t{1} << 20;

// How much deflate work there is and how many threads it may take (the caller's included). Each
// thread costs a codec, several MiB at the near-optimal levels.
struct DeflateLoad {
  std::size_t bytes = 0;  // about how much the items deflate in all
  std::size_t threads = k_max_threads;
};

// Runs work(codec, i) for every i in [0, count), spread over the calling thread, which works with
// `codec` (so that one codec serves the calls one after another), and helpers, each with a codec of
// the same level: at most `load.threads` threads, k_most_threads, what the worker budget grants and
// one for each k_bytes_per_thread of `load.bytes`. Items are taken in index order, so put the
// largest first. An item whose work throws is left as it was. Returns when every item is done.
void deflate_in_parallel(std::size_t count, DeflateLoad load, ZlibCodec& codec,
                         const std::function<void(ZlibCodec&, std::size_t)>& work);

}  // namespace orvane
