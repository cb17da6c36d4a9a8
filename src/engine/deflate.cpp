#include "engine/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// A decompress() buffer up to this size is kept for the next stream.
constexpr std::size_t k_kept_buffer = std::size_t{1} << 20;

}  // namespace

void ZlibCodec::FreeCompressor::operator()(libdeflate_compressor* compressor) const noexcept {
  libdeflate_free_compressor(compressor);
}

void ZlibCodec::FreeDecompressor::operator()(libdeflate_decompressor* decompressor) const noexcept {
  libdeflate_free_decompressor(decompressor);
}

ZlibCodec::ZlibCodec(int level) : level_(level) {}

std::optional<std::string> ZlibCodec::compress(std::string_view data, std::size_t limit) {
  if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(level_));
  if (!compressor_) return std::nullopt;
  limit = std::min(limit, libdeflate_zlib_compress_bound(compressor_.get(), data.size()));
  std::string packed;
  // The room is `limit`, not what the callback is offered: libstdc++ 12 offers the string's whole
  // capacity, which for short data is more than asked for.
  packed.resize_and_overwrite(limit, [&](char* out, std::size_t) {
    return libdeflate_zlib_compress(compressor_.get(), data.data(), data.size(), out, limit);
  });
  if (packed.empty()) return std::nullopt;
  return packed;
}

std::optional<std::string_view> ZlibCodec::decompress(std::string_view data, std::size_t max_size) {
  if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
  if (!decompressor_) return std::nullopt;
  // libdeflate wants room for the whole output at once: start from what the buffer holds or a
  // typical ratio, and double on demand.
  std::size_t capacity =
      std::min(max_size, std::max({decompressed_capacity_, data.size() * 4, std::size_t{4096}}));
  for (;;) {
    if (decompressed_capacity_ < capacity) {
      decompressed_.reset();  // the content is decoded again from the start: nothing to keep
      decompressed_capacity_ = 0;
      decompressed_ = std::make_unique_for_overwrite<char[]>(capacity);
      decompressed_capacity_ = capacity;
    }
    std::size_t in_used = 0;
    std::size_t out_size = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor_.get(), data.data(), data.size(),
                                      decompressed_.get(), capacity, &in_used, &out_size);
    if (result == LIBDEFLATE_SUCCESS) return std::string_view(decompressed_.get(), out_size);
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= max_size) return std::nullopt;
    capacity = capacity > max_size / 2 ? max_size : capacity * 2;
  }
}

void ZlibCodec::trim() {
  if (decompressed_capacity_ <= k_kept_buffer) return;
  decompressed_.reset();
  decompressed_capacity_ = 0;
}

void ZlibCodec::release() {
  compressor_.reset();
  decompressor_.reset();
  decompressed_.reset();
  decompressed_capacity_ = 0;
}

void deflate_in_parallel(std::size_t count, DeflateLoad load, ZlibCodec& codec,
                         const std::function<void(ZlibCodec&, std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto work_with = [&](ZlibCodec& mine) {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(mine, i);
      } catch (const std::exception&) {
        // Out of memory for one item: it stays as it was.
      }
      mine.trim();
    }
  };
  const auto helper = [&] {
    ZlibCodec own(codec.level());
    work_with(own);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t by_bytes =
      std::max<std::size_t>(1, (load.bytes + k_bytes_per_thread - 1) / k_bytes_per_thread);
  const std::size_t threads =
      std::min({cores, k_max_threads, count, by_bytes, std::max<std::size_t>(1, load.threads)});
  const std::size_t helpers = threads > 0 ? threads - 1 : 0;
  std::vector<std::jthread> started;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      started.emplace_back(helper);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there share the work
    }
  }
  work_with(codec);
}

}  // namespace orvane
