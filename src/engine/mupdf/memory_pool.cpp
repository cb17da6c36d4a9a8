#include "engine/mupdf/memory_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVANE_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define ORVANE_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define ORVANE_POISON(at, size) ((void)(at), (void)(size))
#define ORVANE_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace orvane::mupdf {

// The header of a slab: a small block's slab starts at its address rounded down to k_slab_bytes.
struct MemoryPool::Slab {
  std::uint32_t klass = 0;
  std::uint32_t live = 0;  // blocks in use
  Slab* previous = nullptr;
  Slab* next = nullptr;
  void* free = nullptr;       // freed blocks, linked through their first bytes
  std::byte* bump = nullptr;  // the blocks never handed out: [bump, end)
  std::byte* end = nullptr;

  [[nodiscard]] bool full() const { return free == nullptr && bump == end; }
};

namespace {

constexpr std::size_t k_slab_bytes = std::size_t{1} << 16;
constexpr std::size_t k_header_bytes = 64;
constexpr int k_arena_shift = 22;
constexpr std::size_t k_arena_bytes = std::size_t{1} << k_arena_shift;
constexpr std::align_val_t k_arena_alignment{k_arena_bytes};
// Arenas are placed below 2^47, where the systems we run on map user memory; one beyond it is not
// used (its blocks then come from the C library).
constexpr std::size_t k_arena_slots = std::size_t{1} << (47 - k_arena_shift);

// Block sizes: multiples of 8 up to 128, then eight steps per doubling up to 8 KiB. Each class
// above 128 bytes is a multiple of 16, and a request rounds up within its own multiple of 8, so a
// block of a size that a 16-byte-aligned type can have is 16-byte aligned (slabs and the first
// block are 64-byte aligned).
constexpr std::size_t k_largest_small = 8192;

constexpr std::array<std::uint32_t, 64> make_sizes() {
  std::array<std::uint32_t, 64> sizes{};
  std::size_t i = 0;
  for (std::uint32_t size = 8; size <= 128; size += 8) sizes[i++] = size;
  for (std::uint32_t base = 128; base < k_largest_small; base *= 2) {
    for (std::uint32_t step = 1; step <= 8; ++step) sizes[i++] = base + step * (base / 8);
  }
  return sizes;
}
constexpr std::array<std::uint32_t, 64> k_sizes = make_sizes();
static_assert(k_sizes[63] == k_largest_small);

// The class of each request size, by (size + 7) / 8.
constexpr std::array<std::uint8_t, k_largest_small / 8 + 1> make_classes() {
  std::array<std::uint8_t, k_largest_small / 8 + 1> classes{};
  std::size_t klass = 0;
  for (std::size_t units = 0; units < classes.size(); ++units) {
    while (k_sizes[klass] < units * 8) ++klass;
    classes[units] = static_cast<std::uint8_t>(klass);
  }
  return classes;
}
constexpr auto k_class_of = make_classes();

void* pool_malloc(void* user, std::size_t size) {
  return static_cast<MemoryPool*>(user)->allocate(size);
}
void* pool_realloc(void* user, void* old, std::size_t size) {
  return static_cast<MemoryPool*>(user)->reallocate(old, size);
}
void pool_free(void* user, void* block) {
  static_cast<MemoryPool*>(user)->release(block);
}

}  // namespace

MemoryPool::Slab* MemoryPool::slab_of(void* block) {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(k_slab_bytes - 1));
}

MemoryPool::MemoryPool() : allocator_{this, pool_malloc, pool_realloc, pool_free} {}

MemoryPool::~MemoryPool() {
  for (void* arena : arenas_) ::operator delete(arena, k_arena_alignment);
  for (void* block : large_) std::free(block);
  std::free(arena_bits_);
}

bool MemoryPool::in_slab(const void* block) const {
  const std::uintptr_t slot = reinterpret_cast<std::uintptr_t>(block) >> k_arena_shift;
  return arena_bits_ != nullptr && slot < k_arena_slots &&
         ((arena_bits_[slot / 64] >> (slot % 64)) & 1) != 0;
}

void MemoryPool::unlink(Slab*& list, Slab* slab) {
  if (slab->previous != nullptr) slab->previous->next = slab->next;
  if (slab->next != nullptr) slab->next->previous = slab->previous;
  if (list == slab) list = slab->next;
  slab->previous = nullptr;
  slab->next = nullptr;
}

// An empty slab (or a new one) made a slab of `klass` and put first on its list of slabs with room.
MemoryPool::Slab* MemoryPool::take_slab(std::size_t klass) {
  Slab* slab = empty_;
  if (slab != nullptr) {
    empty_ = slab->next;
  } else {
    if (arena_next_ == arena_end_) {
      if (arena_bits_ == nullptr) {
        // Zeroed by the system on first touch: only the words of arenas in use are ever written.
        arena_bits_ = static_cast<std::uint64_t*>(std::calloc(k_arena_slots / 64, 8));
        if (arena_bits_ == nullptr) return nullptr;
      }
      void* arena = ::operator new(k_arena_bytes, k_arena_alignment, std::nothrow);
      if (arena == nullptr) return nullptr;
      const std::uintptr_t slot = reinterpret_cast<std::uintptr_t>(arena) >> k_arena_shift;
      try {
        if (slot >= k_arena_slots) throw std::bad_alloc();
        arenas_.push_back(arena);
      } catch (const std::bad_alloc&) {
        ::operator delete(arena, k_arena_alignment);
        return nullptr;
      }
      arena_bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
      arena_next_ = static_cast<std::byte*>(arena);
      arena_end_ = arena_next_ + k_arena_bytes;
      held_ += k_arena_bytes;
    }
    slab = new (arena_next_) Slab;
    arena_next_ += k_slab_bytes;
  }
  auto* first = reinterpret_cast<std::byte*>(slab) + k_header_bytes;
  const std::size_t size = k_sizes[klass];
  *slab = Slab{};
  slab->klass = static_cast<std::uint32_t>(klass);
  slab->bump = first;
  slab->end = first + (k_slab_bytes - k_header_bytes) / size * size;
  ORVANE_POISON(first, k_slab_bytes - k_header_bytes);
  slab->next = partial_[klass];
  if (slab->next != nullptr) slab->next->previous = slab;
  partial_[klass] = slab;
  return slab;
}

void* MemoryPool::allocate_large(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  try {
    large_.insert(block);
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void* MemoryPool::allocate(std::size_t size) {
  if (size > k_largest_small) return allocate_large(size);
  const std::size_t klass = k_class_of[(std::max<std::size_t>(size, 1) + 7) / 8];
  Slab* slab = partial_[klass];
  if (slab == nullptr && (slab = take_slab(klass)) == nullptr) return allocate_large(size);
  void* block = slab->free;
  if (block != nullptr) {
    ORVANE_UNPOISON(block, sizeof(void*));
    std::memcpy(&slab->free, block, sizeof(void*));
  } else {
    block = slab->bump;
    slab->bump += k_sizes[klass];
  }
  ++slab->live;
  if (slab->full()) unlink(partial_[klass], slab);
  ORVANE_UNPOISON(block, size);
  return block;
}

void MemoryPool::release(void* block) {
  if (block == nullptr) return;
  if (!in_slab(block)) {
    large_.erase(block);
    std::free(block);
    return;
  }
  Slab* slab = slab_of(block);
  const std::uint32_t klass = slab->klass;
  const bool was_full = slab->full();
  ORVANE_POISON(block, k_sizes[klass]);
  ORVANE_UNPOISON(block, sizeof(void*));
  std::memcpy(block, &slab->free, sizeof(void*));
  ORVANE_POISON(block, sizeof(void*));
  slab->free = block;
  if (--slab->live == 0) {
    // Nothing of it in use: it may serve another size.
    if (!was_full) unlink(partial_[klass], slab);
    slab->next = empty_;
    empty_ = slab;
  } else if (was_full) {
    slab->next = partial_[klass];
    if (slab->next != nullptr) slab->next->previous = slab;
    partial_[klass] = slab;
  }
}

void* MemoryPool::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  if (!in_slab(block)) {
    // The C library's block stays one, whatever its new size.
    void* moved = std::realloc(block, std::max<std::size_t>(size, 1));
    if (moved == nullptr || moved == block) return moved;
    large_.erase(block);
    try {
      large_.insert(moved);
    } catch (const std::bad_alloc&) {
      // Left out of the list: freed when released, not when the pool goes.
    }
    return moved;
  }
  const std::size_t old_size = k_sizes[slab_of(block)->klass];
  // A block keeps its place while it would not shrink to half its size or less.
  if (size <= old_size && size > old_size / 2) {
    ORVANE_POISON(block, old_size);
    ORVANE_UNPOISON(block, size);
    return block;
  }
  void* moved = allocate(size);
  if (moved == nullptr) return nullptr;
  ORVANE_UNPOISON(block, old_size);  // the block's size is known only up to its class
  std::memcpy(moved, block, std::min(size, old_size));
  release(block);
  return moved;
}

}  // namespace orvane::mupdf
