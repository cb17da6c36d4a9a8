// The document information dictionary.
#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {

std::expected<void, std::string> PageCopier::copy_info() {
  if (auto done = mupdf::guarded(ctx_, [&] { copy_info_core(); }); !done)
    return failed(std::move(done.error()));
  give_back_objects();
  return {};
}

// Without an information dictionary in the source, the destination's trailer stays untouched.
void PageCopier::copy_info_core() {
  pdf_obj* info = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Info));
  if (!pdf_is_dict(ctx_, info)) return;
  pdf_obj* copied = copy(info);
  // A dictionary written directly in the trailer is copied as a direct one; PDF requires Info to
  // be a reference, so it becomes an object first.
  if (!pdf_is_indirect(ctx_, copied)) {
    copied = add_object_drop(copied);
  }
  pdf_dict_put_drop(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Info), copied);
}

}  // namespace orvane::pdfcopy
