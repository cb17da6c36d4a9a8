#include <algorithm>

#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {

// ---- Object numbers -----------------------------------------------------------------------------
//
// pdf_create_object grows the destination's object table by one entry, reallocating two arrays as
// long as the table, for every object: with tens of thousands of objects (a manual's links) that
// copying costs more than the copy itself. The copier takes numbers from blocks it reserves at
// once, each entry made as pdf_create_object makes it, and gives the unused rest back before each
// public operation returns, so a document never keeps free entries it did not need.

int PageCopier::new_object() {
  if (next_object_ >= end_object_) reserve_objects();
  return next_object_++;
}

void PageCopier::reserve_objects() {
  const int start = pdf_xref_len(ctx_, dst_);
  if (start > PDF_MAX_OBJECT_NUMBER)
    fz_throw(ctx_, FZ_ERROR_GENERIC, "too many objects stored in pdf");
  const int end = start + std::clamp(start / 2, 16, PDF_MAX_OBJECT_NUMBER + 1 - start);
  pdf_get_incremental_xref_entry(ctx_, dst_, end - 1);  // one resize for the whole block
  for (int num = start; num < end; ++num) {
    pdf_xref_entry* entry = pdf_get_incremental_xref_entry(ctx_, dst_, num);
    entry->type = 'f';
    entry->ofs = -1;
    entry->gen = 0;
    entry->num = num;
    entry->stm_ofs = 0;
    entry->stm_buf = nullptr;
    entry->obj = nullptr;
  }
  next_object_ = start;
  end_object_ = end;
}

// Shortens the object table by the entries reserved and not used, when they are its last ones
// (nothing else made objects meanwhile) and it has the one-subsection shape that MuPDF 1.21 gives
// a document it created; otherwise they stay as free entries.
void PageCopier::give_back_objects() {
  const int unused_from = next_object_;
  const int end = end_object_;
  next_object_ = 0;
  end_object_ = 0;
  if (unused_from >= end || dst_->xref_sections == nullptr) return;
  pdf_xref* xref = &dst_->xref_sections[dst_->xref_base];
  pdf_xref_subsec* sub = xref->subsec;
  if (dst_->local_xref != nullptr || sub == nullptr || sub->next != nullptr || sub->start != 0 ||
      sub->len != end || xref->num_objects != end || dst_->max_xref_len != end) {
    return;
  }
  for (int section = dst_->xref_base + 1; section < dst_->num_xref_sections; ++section) {
    if (dst_->xref_sections[section].num_objects > unused_from) return;
  }
  sub->len = unused_from;
  xref->num_objects = unused_from;
  dst_->max_xref_len = unused_from;
}

std::expected<int, std::string> PageCopier::reserve_number() {
  int num = 0;
  if (auto done = mupdf::guarded(ctx_, [&] { num = new_object(); }); !done)
    return std::unexpected(done.error());
  return num;
}

// Stores `obj` as a new object of the destination and drops it; the reference to it.
pdf_obj* PageCopier::add_object_drop(pdf_obj* obj) {
  hold(obj);
  const int num = new_object();
  pdf_update_object(ctx_, dst_, num, obj);
  drop_top();
  return pdf_new_indirect(ctx_, dst_, num, 0);
}

}  // namespace orvane::pdfcopy
