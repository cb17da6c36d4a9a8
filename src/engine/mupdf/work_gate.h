// A MuPDF device in front of another that counts what a page run makes it do (characters of text,
// drawing operations) and stops the run once it passes its bounds, inside long runs of text too.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <atomic>
#include <cstdint>

namespace orvane::mupdf {

// What one page run may still do, and why it was stopped. Plain data, shared with the device.
struct PageWork {
  enum class Broken { none, page_characters, document_characters, operations, aborted };

  std::uint64_t characters_left = 0;
  std::uint64_t operations_left = 0;
  // The characters the whole document may still show, shared by every page run; may be null.
  std::atomic<std::uint64_t>* document_characters = nullptr;
  // Its abort flag (set by another thread) also stops the run between two pieces of a long text.
  const fz_cookie* cookie = nullptr;
  std::uint64_t characters = 0;  // shown so far
  Broken broken = Broken::none;
};

// A new device that passes every call on to `target` (which the caller keeps and closes) while
// `work` allows it; past a bound it sets work->broken and raises FZ_ERROR_ABORT, which ends the
// page run. A text of many glyphs is passed on in pieces, so a bound is seen within it. Throws
// MuPDF errors; call inside fz_try.
fz_device* new_work_gate(fz_context* ctx, fz_device* target, PageWork* work);

// Takes `count` from `left` (a shared budget); false, taking nothing, when fewer are left.
bool take_shared(std::atomic<std::uint64_t>& left, std::uint64_t count);

}  // namespace orvane::mupdf
