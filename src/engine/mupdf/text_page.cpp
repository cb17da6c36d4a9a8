#include "engine/mupdf/text_page.h"

namespace orvane::mupdf {

fz_stext_page* new_text_page(fz_context* ctx, pdf_obj* page, fz_matrix* ctm) {
  fz_rect mediabox;
  pdf_page_obj_transform(ctx, page, &mediabox, ctm);
  return fz_new_stext_page(ctx, fz_transform_rect(mediabox, *ctm));
}

}  // namespace orvane::mupdf
