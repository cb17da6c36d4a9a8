// A MuPDF device that records the straight rules a page draws and passes all text on to another
// device (the structured-text device), so one run of the content gives both.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

namespace orvane::tables {

// A rule as the device records it: a segment in page space, plain data for MuPDF's allocator.
struct RawRule {
  float x0, y0, x1, y1;
};

// A new device that forwards text calls to `text` (which the caller keeps and closes) and
// records rules. Throws MuPDF errors; call inside fz_try.
fz_device* new_rule_device(fz_context* ctx, fz_device* text);

// The rules recorded so far; valid until the device is dropped.
const RawRule* recorded_rules(fz_device* device, int* count);

}  // namespace orvane::tables
