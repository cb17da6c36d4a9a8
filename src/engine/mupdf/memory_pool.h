// Memory for one MuPDF context that a single thread uses alone.
//
// A merge parses and copies millions of small objects (numbers, arrays, dictionaries of a few
// dozen bytes each) and frees them again. The pool hands out small blocks from 64 KiB slabs of one
// block size each, with no header per block; a freed block goes back to its slab, and a slab whose
// blocks are all free serves any size again. Larger blocks (stream data, object tables) come from
// the C library, whose realloc grows them without copying where it can. Destroying the pool frees
// everything at once: a context and the documents made with it need not be dropped object by
// object when the pool is about to go.
//
// Not thread-safe: one pool serves one context on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace orvane::mupdf {

class MemoryPool {
 public:
  MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  ~MemoryPool();  // frees every block still allocated

  // The allocator to give fz_new_context; valid as long as the pool.
  [[nodiscard]] fz_alloc_context* allocator() { return &allocator_; }

  // As malloc, realloc and free (allocate returns null when memory runs out). A block of n bytes
  // is aligned as any object of that size needs (to 16 bytes when n is a multiple of 16).
  [[nodiscard]] void* allocate(std::size_t size);
  [[nodiscard]] void* reallocate(void* block, std::size_t size);
  void release(void* block);

  // Bytes of the slabs held from the system.
  [[nodiscard]] std::size_t held_bytes() const { return held_; }

 private:
  struct Slab;
  static constexpr std::size_t k_classes = 64;

  [[nodiscard]] bool in_slab(const void* block) const;
  static Slab* slab_of(void* block);
  Slab* take_slab(std::size_t klass);
  static void unlink(Slab*& list, Slab* slab);
  void* allocate_large(std::size_t size);

  fz_alloc_context allocator_;
  std::array<Slab*, k_classes> partial_{};  // slabs of each class with a free block
  Slab* empty_ = nullptr;                   // slabs with no block in use, for any class
  // Slabs are cut from 4 MiB arenas; one bit per possible arena address tells a slab's block from
  // a large one.
  std::vector<void*> arenas_;
  std::byte* arena_next_ = nullptr;
  std::byte* arena_end_ = nullptr;
  std::uint64_t* arena_bits_ = nullptr;
  std::unordered_set<void*> large_;
  std::size_t held_ = 0;
};

}  // namespace orvane::mupdf
