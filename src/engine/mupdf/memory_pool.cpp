#include "engine/mupdf/memory_pool.h"

#include <algorithm>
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

// Every block lies in a region that starts at a multiple of k_slab_bytes with this header: a slab
// of one class's blocks, or one large block. So a block's region is found from its address alone.
struct MemoryPool::Slab {
  std::uint32_t klass = 0;
  std::uint32_t live = 0;  // blocks in use
  std::size_t size = 0;    // of a large block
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
constexpr std::uint32_t k_large = 0xFFFFFFFF;
constexpr std::align_val_t k_slab_alignment{k_slab_bytes};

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

MemoryPool::Slab* MemoryPool::region_of(void* block) {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(k_slab_bytes - 1));
}

MemoryPool::MemoryPool() : allocator_{this, pool_malloc, pool_realloc, pool_free} {}

MemoryPool::~MemoryPool() {
  for (void* slab : slabs_) ::operator delete(slab, k_slab_alignment);
  while (large_ != nullptr)
    ::operator delete(std::exchange(large_, large_->next), k_slab_alignment);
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
    void* memory = ::operator new(k_slab_bytes, k_slab_alignment, std::nothrow);
    if (memory == nullptr) return nullptr;
    try {
      slabs_.push_back(memory);
    } catch (const std::bad_alloc&) {
      ::operator delete(memory, k_slab_alignment);
      return nullptr;
    }
    held_ += k_slab_bytes;
    slab = new (memory) Slab;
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
  if (size > SIZE_MAX - k_slab_bytes) return nullptr;
  void* memory = ::operator new(k_header_bytes + size, k_slab_alignment, std::nothrow);
  if (memory == nullptr) return nullptr;
  auto* slab = new (memory) Slab;
  slab->klass = k_large;
  slab->size = size;
  slab->next = large_;
  if (large_ != nullptr) large_->previous = slab;
  large_ = slab;
  held_ += k_header_bytes + size;
  return static_cast<std::byte*>(memory) + k_header_bytes;
}

void* MemoryPool::allocate(std::size_t size) {
  if (size > k_largest_small) return allocate_large(size);
  const std::size_t klass = k_class_of[(std::max<std::size_t>(size, 1) + 7) / 8];
  Slab* slab = partial_[klass];
  if (slab == nullptr && (slab = take_slab(klass)) == nullptr) return nullptr;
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

std::size_t MemoryPool::usable_size(void* block) {
  const Slab* region = region_of(block);
  return region->klass == k_large ? region->size : k_sizes[region->klass];
}

void MemoryPool::release(void* block) {
  if (block == nullptr) return;
  Slab* region = region_of(block);
  if (region->klass == k_large) {
    unlink(large_, region);
    held_ -= k_header_bytes + region->size;
    region->~Slab();
    ::operator delete(region, k_slab_alignment);
    return;
  }
  const std::uint32_t klass = region->klass;
  const bool was_full = region->full();
  ORVANE_POISON(block, k_sizes[klass]);
  ORVANE_UNPOISON(block, sizeof(void*));
  std::memcpy(block, &region->free, sizeof(void*));
  ORVANE_POISON(block, sizeof(void*));
  region->free = block;
  if (--region->live == 0) {
    // Nothing of it in use: it may serve another size.
    if (!was_full) unlink(partial_[klass], region);
    region->next = empty_;
    empty_ = region;
  } else if (was_full) {
    region->next = partial_[klass];
    if (region->next != nullptr) region->next->previous = region;
    partial_[klass] = region;
  }
}

void* MemoryPool::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  const std::size_t old_size = usable_size(block);
  // A block keeps its place while it would not shrink to half its size or less.
  if (size <= old_size && size > old_size / 2) {
    ORVANE_POISON(block, old_size);
    ORVANE_UNPOISON(block, size);
    return block;
  }
  // A large block that grows gets room to grow further: MuPDF reallocates some tables (the object
  // table of a document being built) to the exact new length each time they grow by a little.
  const bool large = region_of(block)->klass == k_large;
  void* moved =
      large && size > old_size ? allocate(std::max(size, old_size + old_size / 2)) : allocate(size);
  if (moved == nullptr) return nullptr;
  ORVANE_UNPOISON(block, old_size);  // the block's size is known only up to its class
  std::memcpy(moved, block, std::min(size, old_size));
  release(block);
  return moved;
}

}  // namespace orvane::mupdf
