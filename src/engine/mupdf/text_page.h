// The structured-text page that the text readers (extract, the table finder) run a page into.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace orvane::mupdf {

// MuPDF's defaults (ligatures expanded into their letters, any white space as a space), at scale 1.
inline constexpr fz_stext_options k_text_options{0, 1.0f};

// An empty structured-text page for the page object `page` as it is shown (its MediaBox through
// its rotation and user unit); `*ctm` is set to the matrix from page space to it. MuPDF calls
// only, which raise MuPDF's errors: call it inside a try frame, and drop the page there.
[[nodiscard]] fz_stext_page* new_text_page(fz_context* ctx, pdf_obj* page, fz_matrix* ctm);

}  // namespace orvane::mupdf
