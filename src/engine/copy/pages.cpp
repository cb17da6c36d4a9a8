// Pages: each copied with what it inherits, its resources and its annotations.
#include "engine/copy/page_copier.h"
#include "engine/engine_limits.h"

namespace orvane::pdfcopy {
namespace {

// Page keys that are not carried: the tree, what the new document rebuilds (annotations), what
// needs document-level structures that are not copied (beads, structure) and application data.
bool skipped_page_key(fz_context* ctx, pdf_obj* key) {
  static pdf_obj* const skipped[] = {PDF_NAME(Type),    PDF_NAME(Parent),        PDF_NAME(Annots),
                                     PDF_NAME(B),       PDF_NAME(StructParents), PDF_NAME(MediaBox),
                                     PDF_NAME(CropBox), PDF_NAME(Resources),     PDF_NAME(Rotate)};
  for (pdf_obj* name : skipped) {
    if (pdf_name_eq(ctx, key, name)) return true;
  }
  const std::string_view text = pdf_to_name(ctx, key);
  return text == "PieceInfo" || text == "Thumb";
}

}  // namespace

std::expected<void, std::string> PageCopier::append_pages(const std::vector<std::size_t>& indices) {
  const std::vector<std::size_t>* list = &indices;
  if (auto done = mupdf::guarded(ctx_, [&] { append_pages_core(*list); }); !done)
    return failed(std::move(done.error()));
  give_back_objects();
  return {};
}

void PageCopier::append_pages_core(const std::vector<std::size_t>& indices) {
  // Every copied page gets its number first, so links between them can be copied in any order.
  page_nums_.clear();
  for (const std::size_t index : indices) {
    const int page_num = new_object();
    page_nums_.push_back(page_num);
    if (first_page_ == 0) first_page_ = page_num;
    const int num = pdf_to_num(ctx_, src_.pages[index].page);
    if (num > 0 && static_cast<std::size_t>(num) < stamp_.size() &&
        stamp_[static_cast<std::size_t>(num)] != generation_) {
      stamp_[static_cast<std::size_t>(num)] = generation_;
      dst_num_[static_cast<std::size_t>(num)] = page_num;
    }
  }
  pdf_obj* tree = pdf_dict_get(ctx_, dst_catalog(), PDF_NAME(Pages));
  pdf_obj* kids = pdf_dict_get(ctx_, tree, PDF_NAME(Kids));
  if (!standalone_) read_top_fields();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    prune_ = standalone_ && indices[i] < src_.shares_resources.size() &&
             src_.shares_resources[indices[i]];
    copy_page(src_.pages[indices[i]], page_nums_[i]);
    pdf_array_push_drop(ctx_, kids, pdf_new_indirect(ctx_, dst_, page_nums_[i], 0));
    if (!standalone_) {
      // Pages wait for the end, where they go together: like objects deflate better side by side.
      held_back_.push_back(page_nums_[i]);
      give_page_to_sink();
    }
  }
  pdf_dict_put_int(ctx_, tree, PDF_NAME(Count), pdf_array_len(ctx_, kids));
}

void PageCopier::copy_page(const PageSlot& slot, int page_num) {
  page_content_left_ = limits::k_max_page_content_bytes;
  pdf_obj* page = pdf_resolve_indirect(ctx_, preload(slot.page));
  hold(pdf_keep_obj(ctx_, page));
  const int count = pdf_dict_len(ctx_, page);
  pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, count + 4));
  pdf_dict_put(ctx_, out, PDF_NAME(Type), PDF_NAME(Page));
  pdf_dict_put(ctx_, out, PDF_NAME(Parent), pdf_dict_get(ctx_, dst_catalog(), PDF_NAME(Pages)));
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx_, page, i);
    if (!skipped_page_key(ctx_, key)) put_drop(out, key, copy(pdf_dict_get_val(ctx_, page, i)));
  }
  if (slot.media_box) pdf_dict_put_drop(ctx_, out, PDF_NAME(MediaBox), copy(slot.media_box));
  if (slot.crop_box) pdf_dict_put_drop(ctx_, out, PDF_NAME(CropBox), copy(slot.crop_box));
  if (slot.rotate) pdf_dict_put_drop(ctx_, out, PDF_NAME(Rotate), copy(slot.rotate));
  if (slot.resources) {
    pdf_dict_put_drop(
        ctx_, out, PDF_NAME(Resources),
        prune_ ? copy_resources(slot.resources, pdf_dict_get(ctx_, page, PDF_NAME(Contents)))
               : copy(slot.resources));
  }

  pdf_obj* annots = pdf_dict_get(ctx_, page, PDF_NAME(Annots));
  const int annot_count = pdf_array_len(ctx_, annots);
  if (annot_count > 0) {
    pdf_obj* copied = hold(pdf_new_array(ctx_, dst_, annot_count));
    for (int i = 0; i < annot_count; ++i) {
      pdf_obj* annot = preload(pdf_array_get(ctx_, annots, i));
      if (!pdf_is_dict(ctx_, annot) || (standalone_ && links_elsewhere(annot))) continue;
      const bool widget =
          pdf_name_eq(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
      if (widget && standalone_ && pdf_is_indirect(ctx_, annot)) {
        const int owner = widget_owner(annot);
        if (owner != 0 && owner != pdf_to_num(ctx_, slot.page)) continue;  // another page's
      }
      if (widget && pdf_is_indirect(ctx_, annot)) widgets_.push_back(pdf_to_num(ctx_, annot));
      pdf_obj* annot_copy = copy(annot);
      if (pdf_is_null(ctx_, annot_copy)) continue;
      // Its page is this one, whatever its /P said (the source page, another page or nothing).
      pdf_obj* copied_annot = pdf_resolve_indirect(ctx_, annot_copy);
      if (pdf_is_dict(ctx_, copied_annot))
        put_drop(copied_annot, PDF_NAME(P), pdf_new_indirect(ctx_, dst_, page_num, 0));
      push_drop(copied, annot_copy);
    }
    release();
    if (pdf_array_len(ctx_, copied) > 0) {
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Annots), copied);
    } else {
      pdf_drop_obj(ctx_, copied);
    }
  }

  pdf_update_object(ctx_, dst_, page_num, out);
  drop_top();  // out
  drop_top();  // page
  forget_copied();
}

// A merge copies each source object once and rarely reads it again, and a manual holds tens of
// thousands of links: the source's parsed copies of the objects just copied are dropped from its
// object cache (MuPDF parses an object again should it be asked for), so that the source shrinks
// while the destination grows. Only dictionaries that nothing else holds, and only between pages,
// when no borrowed pointer into them is in use. Arrays stay: links look their destination arrays up
// again and again, and forgetting arrays made pldoc.pdf's merge parse its object streams anew for
// them (half its time).
void PageCopier::forget_copied() {
  for (const int num : forgettable_) {
    if (num <= 0 || num >= pdf_xref_len(ctx_, src_.doc)) continue;
    pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx_, src_.doc, num);
    if ((entry->type != 'n' && entry->type != 'o') || entry->obj == nullptr ||
        entry->stm_buf != nullptr || entry->stm_ofs != 0 || !pdf_is_dict(ctx_, entry->obj) ||
        pdf_obj_refs(ctx_, entry->obj) != 1) {
      continue;
    }
    pdf_drop_obj(ctx_, entry->obj);
    entry->obj = nullptr;
  }
  forgettable_.clear();
}

}  // namespace orvane::pdfcopy
