/*
 * Turns whole buffers into zlib streams and back, and shares a batch of such jobs among a few
 * threads. A codec keeps one scratch buffer per direction, which only grows; compress hands out a
 * copy of its result, decompress a view into the scratch. The parallel runner gives each thread a
 * codec of its own, so an atomic index is all that its loop shares.
 */
#include "engine/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane {

void ZlibCodec::FreeCompressor::operator()(libdeflate_compressor* compressor) const noexcept {
  libdeflate_free_compressor(compressor);
}

void ZlibCodec::FreeDecompressor::operator()(libdeflate_decompressor* decompressor) const noexcept {
  libdeflate_free_decompressor(decompressor);
}

// libdeflate reports a failed allocation as null and nothing throws here, so each operation checks
// its own pointer first.
ZlibCodec::ZlibCodec(int level)
    : compressor_(libdeflate_alloc_compressor(level)),
      decompressor_(libdeflate_alloc_decompressor()) {}

std::optional<std::string> ZlibCodec::compress(std::string_view data, std::size_t limit) {
  if (!compressor_) return std::nullopt;
  limit = std::min(limit, libdeflate_zlib_compress_bound(compressor_.get(), data.size()));
  // The call below gets `limit`, not the buffer's size: a larger buffer left by an earlier call
  // must not loosen the limit.
  if (compressed_.size() < limit) compressed_.resize(limit);
  const std::size_t size = libdeflate_zlib_compress(compressor_.get(), data.data(), data.size(),
                                                    compressed_.data(), limit);
  // Even empty input gives a non-empty zlib stream, so 0 can only mean that it did not fit.
  if (size == 0) return std::nullopt;
  return compressed_.substr(0, size);
}

std::optional<std::string_view> ZlibCodec::decompress(std::string_view data, std::size_t max_size) {
  if (!decompressor_) return std::nullopt;
  // libdeflate wants room for the whole output at once: start from what the scratch buffer holds
  // or a typical ratio, and double on demand.
  std::size_t capacity =
      std::min(max_size, std::max({decompressed_.size(), data.size() * 4, std::size_t{4096}}));
  for (;;) {
    if (decompressed_.size() < capacity) decompressed_.resize(capacity);
    std::size_t in_used = 0;
    std::size_t out_size = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor_.get(), data.data(), data.size(),
                                      decompressed_.data(), capacity, &in_used, &out_size);
    if (result == LIBDEFLATE_SUCCESS) return std::string_view(decompressed_.data(), out_size);
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= max_size) return std::nullopt;
    // Comparing with half of max_size keeps the doubling from overflowing or passing the limit.
    // With 1,000 bytes of input, an empty scratch and a max_size of 10,000, the tries are 4,096,
    // 8,192 and 10,000.
    capacity = capacity > max_size / 2 ? max_size : capacity * 2;
  }
}

void deflate_in_parallel(std::size_t count, int level,
                         const std::function<void(ZlibCodec&, std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    ZlibCodec codec(level);
    // The atomic increment gives each index to exactly one thread.
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(codec, i);
      } catch (const std::exception&) {
        // Out of memory for one item: it stays as it was.
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The calling thread takes one share: 8 cores and 10 items give 3 helpers, one item gives none.
  // With no items nothing is subtracted, since 0 - 1 would wrap around.
  const std::size_t helpers = std::min<std::size_t>({cores, k_max_threads, count}) - (count > 0);
  // Declared after `next` and `worker`, so the threads are joined before what they use is
  // destroyed, also when an exception leaves the function.
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there share the work
    }
  }
  worker();
}

}  // namespace orvane
