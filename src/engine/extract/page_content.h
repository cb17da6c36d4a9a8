// A page's content as MuPDF's interpreter reads it, decoded into one buffer within the bounds of
// the page and of the whole document.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/engine_limits.h"
#include "engine/mupdf/context.h"

namespace orvane::extraction {

// Why reading a page stopped short of its end: over_budget or over_characters when the
// document's budget of content or of characters ran out (which depends on the pages read before);
// too_large, too_many_characters, too_much_work or too_slow when the page alone breaks its bound.
enum class Stop {
  none,
  damaged,
  too_large,
  over_budget,
  too_slow,
  too_many_characters,
  over_characters,
  too_much_work,
};

// Decoded bytes of page content the whole document may still use, shared by every worker.
class ContentBudget {
 public:
  explicit ContentBudget(std::uint64_t bytes) : left_(bytes) {}
  // Takes `bytes` from the budget; false once it is spent.
  bool take(std::uint64_t bytes) {
    std::uint64_t left = left_.load();
    do {
      if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes));
    return true;
  }

 private:
  std::atomic<std::uint64_t> left_;
};

struct ReadLimits {
  std::uint64_t page_left = limits::k_max_page_content_bytes;
  ContentBudget* document = nullptr;
};

// The decoded content of `page` into `into`, as MuPDF's interpreter would read it: Stop::damaged
// when one of its content streams cannot be read or decompressed to its end (MuPDF would quietly
// treat the rest as missing).
Stop read_page_content(fz_context* ctx, pdf_obj* page, fz_buffer* into, ReadLimits& limits);

// A new empty buffer for a page's content; nullptr when memory runs out.
fz_buffer* new_buffer(fz_context* ctx);

}  // namespace orvane::extraction
