#include "engine/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "platform/workers.h"

namespace orvane {
namespace {

// A decompress() buffer up to this size is kept for the next stream.
constexpr std::size_t k_kept_buffer = std::size_t{1} << 20;

// Where the last block of a raw deflate stream starts, in bits from the start, and how many bits
// of its last byte the stream leaves unused.
struct DeflateEnd {
  std::size_t last_block_bit = 0;
  int unused_bits = 0;
};

// Finds the end of the complete raw deflate stream `data` by inflating it a block at a time;
// nullopt when it is not one (or memory runs out).
std::optional<DeflateEnd> find_end(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  // The content goes nowhere: only the block boundaries are wanted.
  auto junk = std::make_unique_for_overwrite<unsigned char[]>(std::size_t{1} << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  DeflateEnd end;
  std::optional<DeflateEnd> found;
  for (;;) {
    z.next_out = junk.get();
    z.avail_out = std::size_t{1} << 16;
    const int status = inflate(&z, Z_BLOCK);
    if (status != Z_OK) break;  // the end comes first, as a block boundary
    if ((z.data_type & 128) == 0) continue;
    // At a block boundary: after the last block (its unused bits not dropped yet), or where the
    // next block's header starts.
    const auto unused = static_cast<std::size_t>(z.data_type & 7);
    if ((z.data_type & 64) != 0) {
      if (z.avail_in == 0) {
        end.unused_bits = static_cast<int>(unused);
        found = end;
      }
      break;
    }
    end.last_block_bit = static_cast<std::size_t>(z.total_in) * 8 - unused;
  }
  inflateEnd(&z);
  return found;
}

// The two bytes that begin a zlib stream that libdeflate's `level` writes.
std::string zlib_header(int level) {
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
  unsigned header = (0x78u << 8) | (hint << 6);
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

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

void PieceDeflater::FreeCompressor::operator()(libdeflate_compressor* compressor) const noexcept {
  libdeflate_free_compressor(compressor);
}

PieceDeflater::PieceDeflater(int level) : level_(level) {}

std::optional<std::string> PieceDeflater::add(std::string_view piece, bool last) {
  if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(level_));
  if (!compressor_) return std::nullopt;
  std::string bytes = started_ ? std::string() : zlib_header(level_);
  started_ = true;
  const std::size_t at = bytes.size();
  const std::size_t room = libdeflate_deflate_compress_bound(compressor_.get(), piece.size());
  bytes.resize_and_overwrite(at + room, [&](char* out, std::size_t) {
    return at + libdeflate_deflate_compress(compressor_.get(), piece.data(), piece.size(), out + at,
                                            room);
  });
  if (bytes.size() == at) return std::nullopt;
  adler_ = libdeflate_adler32(adler_, piece.data(), piece.size());
  if (last) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>(adler_ >> shift));
    return bytes;
  }
  // Not the last piece: its last block is marked as not final, and an empty stored block after
  // it fills its last byte, so that the next piece starts on a byte of its own.
  const auto end = find_end(std::string_view(bytes).substr(at));
  if (!end) return std::nullopt;
  const std::size_t bit = at * 8 + end->last_block_bit;
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] & ~(1 << (bit % 8)));
  if (end->unused_bits > 0) {
    bytes.back() = static_cast<char>(bytes.back() & ((1 << (8 - end->unused_bits)) - 1));
    // The stored block's three header bits: in the unused ones, or running into one more byte.
    if (end->unused_bits < 3) bytes.push_back('\0');
    bytes.append("\0\0\xff\xff", 4);
  }
  return bytes;
}

struct ZlibInflater::State {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  bool damaged = false;
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  state_->ready = inflateInit(&state_->z) == Z_OK;
}

ZlibInflater::~ZlibInflater() {
  if (state_->ready) inflateEnd(&state_->z);
}

ZlibInflater::Status ZlibInflater::inflate(std::string_view input, char* out, std::size_t room,
                                           std::size_t& used, std::size_t& made) {
  used = 0;
  made = 0;
  State& s = *state_;
  if (!s.ready || s.damaged) return Status::damaged;
  if (s.ended) return Status::done;
  // zlib counts in 32 bits: large spans are given in parts.
  constexpr std::size_t k_most = std::size_t{1} << 30;
  for (;;) {
    const std::size_t give = std::min(input.size() - used, k_most);
    const std::size_t space = std::min(room - made, k_most);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + used));
    s.z.avail_in = static_cast<uInt>(give);
    s.z.next_out = reinterpret_cast<Bytef*>(out + made);
    s.z.avail_out = static_cast<uInt>(space);
    const int status = ::inflate(&s.z, Z_NO_FLUSH);
    used += give - s.z.avail_in;
    made += space - s.z.avail_out;
    if (status == Z_STREAM_END) {
      s.ended = true;
      return Status::done;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      s.damaged = true;
      return Status::damaged;
    }
    if (made == room) return Status::full;
    if (used == input.size()) return Status::more;
    if (status == Z_BUF_ERROR) {  // no progress with room and input both left: cannot happen
      s.damaged = true;
      return Status::damaged;
    }
  }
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
  const std::size_t by_bytes =
      std::max<std::size_t>(1, (load.bytes + k_bytes_per_thread - 1) / k_bytes_per_thread);
  const std::size_t threads =
      std::min({k_most_threads, count, by_bytes, std::max<std::size_t>(1, load.threads)});
  workers::run_workers(threads, [&](std::size_t index, std::size_t) {
    if (index == 0) {
      work_with(codec);
      return;
    }
    try {
      ZlibCodec own(codec.level());
      work_with(own);
    } catch (const std::exception&) {
      // No codec for this thread: the others take its items.
    }
  });
}

}  // namespace orvane
