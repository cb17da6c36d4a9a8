#include "engine/mupdf/memory_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"

namespace orvane::mupdf {
namespace {

bool aligned(const void* block, std::size_t to) {
  return reinterpret_cast<std::uintptr_t>(block) % to == 0;
}

void fill(void* block, std::size_t size, unsigned char seed) {
  for (std::size_t i = 0; i < size; ++i)
    static_cast<unsigned char*>(block)[i] = static_cast<unsigned char>(seed + i % 251);
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<const unsigned char*>(block)[i] != static_cast<unsigned char>(seed + i % 251))
      return false;
  }
  return true;
}

// Blocks of every class and of the large kind, live at once: none overlaps another, each is
// aligned as an object of its size may need, freed blocks are handed out again, and growing or
// shrinking a block keeps its bytes.
TEST(MemoryPool, BlocksOfEverySizeKeepTheirBytes) {
  MemoryPool pool;
  const std::vector<std::size_t> sizes = {0,    1,    7,    8,     16,    24,     40,   48,
                                          120,  128,  129,  144,   200,   4096,   4120, 8191,
                                          8192, 8193, 9000, 65536, 70000, 1 << 20};
  struct Live {
    void* block;
    std::size_t size;
    unsigned char seed;
  };
  std::vector<Live> live;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(size);
      void* block = pool.allocate(size);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(aligned(block, size != 0 && size % 16 == 0 ? 16 : 8));
      const auto seed = static_cast<unsigned char>(live.size());
      fill(block, size, seed);
      live.push_back({block, size, seed});
    }
  }
  for (const Live& each : live) EXPECT_TRUE(holds(each.block, each.size, each.seed));

  // Every other block freed and asked for again: the pool reuses them.
  const std::size_t held = pool.held_bytes();
  for (std::size_t i = 0; i < live.size(); i += 2) pool.release(live[i].block);
  for (std::size_t i = 0; i < live.size(); i += 2) {
    live[i].block = pool.allocate(live[i].size);
    fill(live[i].block, live[i].size, live[i].seed);
  }
  EXPECT_EQ(pool.held_bytes(), held);
  for (const Live& each : live) EXPECT_TRUE(holds(each.block, each.size, each.seed));

  // Growing through every class into large blocks, then shrinking back.
  void* block = pool.allocate(1);
  fill(block, 1, 9);
  std::size_t size = 1;
  for (std::size_t next = 3; next < (std::size_t{1} << 18); next = next * 3 / 2) {
    block = pool.reallocate(block, next);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(holds(block, size, 9));
    fill(block, next, 9);
    size = next;
  }
  for (std::size_t next = size / 3; next > 0; next /= 3) {
    block = pool.reallocate(block, next);
    ASSERT_TRUE(holds(block, next, 9));
  }
  pool.release(block);
  pool.release(nullptr);
  for (const Live& each : live) EXPECT_TRUE(holds(each.block, each.size, each.seed));
}

// A context and a document it made are let go without being dropped: destroying the pool frees
// them (the sanitizer builds report a leak otherwise).
TEST(MemoryPool, FreesWhatAReleasedContextHeld) {
  auto pool = std::make_unique<MemoryPool>();
  auto ctx = new_pooled_context(*pool);
  ASSERT_TRUE(ctx) << ctx.error();
  auto doc = create_document(ctx->get(), 17);
  ASSERT_TRUE(doc) << doc.error();
  auto added = guarded(ctx->get(), [&] {
    pdf_obj* dict = pdf_new_dict(ctx->get(), doc->get(), 4);
    pdf_dict_put_text_string(ctx->get(), dict, PDF_NAME(Title), "kept until the pool goes");
    pdf_drop_obj(ctx->get(), pdf_add_object_drop(ctx->get(), doc->get(), dict));
  });
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_GT(pool->held_bytes(), 0U);
  doc->abandon();
  std::ignore = ctx->release();
  pool.reset();
}

}  // namespace
}  // namespace orvane::mupdf
