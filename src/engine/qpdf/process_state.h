// qpdf's process-wide state, made once before any document.
#pragma once

namespace orvane::qpdf {

// qpdf makes its default logger and crypto provider on first use, behind statics of its own that
// ThreadSanitizer cannot see into. Every place that makes a QPDF calls this first, so the first
// documents of two threads never make that state at once.
void make_process_state();

}  // namespace orvane::qpdf
