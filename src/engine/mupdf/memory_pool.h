// Memory for one MuPDF context that a single thread uses alone.
//
// A merge parses and copies millions of small objects (numbers, arrays, dictionaries of a few
// dozen bytes each) and frees them again. The pool hands out small blocks from 64 KiB slabs of one
// block size each, with no header per block; a freed block goes back to its slab, and a slab whose
// blocks are all free serves any size again. Destroying the pool frees every slab at once: a
// context and the documents made with it need not be dropped object by object when the pool is
// about to go.
//
// Not thread-safe: one pool serves one context on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

  // Bytes of the slabs and large blocks held from the system.
  [[nodiscard]] std::size_t held_bytes() const { return held_; }

 private:
  struct Slab;
  static constexpr std::size_t k_classes = 64;

  static Slab* region_of(void* block);
  static std::size_t usable_size(void* block);
  void* allocate_large(std::size_t size);

  Slab* take_slab(std::size_t klass);
  static void unlink(Slab*& list, Slab* slab);

  fz_alloc_context allocator_;
  std::array<Slab*, k_classes> partial_{};  // slabs of each class with a free block
  Slab* empty_ = nullptr;                   // slabs with no block in use, for any class
  std::vector<void*> slabs_;
  Slab* large_ = nullptr;  // large blocks
  std::size_t held_ = 0;
};

}  // namespace orvane::mupdf
