// The deep copy of source objects into the destination.
#include <algorithm>
#include <cstdint>

#include "engine/copy/page_copier.h"
#include "engine/engine_limits.h"
#include "engine/mupdf/object_stream_reader.h"

namespace orvane::pdfcopy {
namespace {

constexpr std::int64_t k_max_initial_stream_bytes = std::int64_t{64} << 20;

}  // namespace

// Loads `obj` through the source's stream reader, when it has one, before MuPDF resolves it;
// returns it.
pdf_obj* PageCopier::preload(pdf_obj* obj) {
  if (src_.stream_reader != nullptr) src_.stream_reader->load(obj);
  return obj;
}

// Whether copy(obj) gives `obj` itself back: names, numbers, strings and null, which belong to no
// document and are stored as they are, without the reference copy() takes and the store drops.
// Raises what copy() raises where a copy would nest too deep.
bool PageCopier::copied_as_is(pdf_obj* obj) {
  if (pdf_is_indirect(ctx_, obj) || pdf_is_dict(ctx_, obj) || pdf_is_array(ctx_, obj)) return false;
  if (nesting_ + 1 > limits::k_max_object_nesting) {
    broke_bound_ = true;
    fz_throw(ctx_, FZ_ERROR_GENERIC, "objects nest more than %d levels deep",
             limits::k_max_object_nesting);
  }
  return true;
}

pdf_obj* PageCopier::copy(pdf_obj* obj) {
  // Every level of a deep copy passes here. A failure jumps past the decrement; failed() resets.
  if (++nesting_ > limits::k_max_object_nesting) {
    broke_bound_ = true;
    fz_throw(ctx_, FZ_ERROR_GENERIC, "objects nest more than %d levels deep",
             limits::k_max_object_nesting);
  }
  pdf_obj* copied = nullptr;
  if (pdf_is_indirect(ctx_, obj)) {
    copied = copy_indirect(obj);
  } else if (pdf_is_dict(ctx_, obj)) {
    copied = copy_dict(obj, nullptr);
  } else if (pdf_is_array(ctx_, obj)) {
    copied = copy_array(obj);
  } else {
    copied = pdf_keep_obj(ctx_, obj);  // names, numbers, strings and null belong to no document
  }
  --nesting_;
  return copied;
}

pdf_obj* PageCopier::copy_indirect(pdf_obj* ref) {
  const int num = pdf_to_num(ctx_, ref);
  if (num > 0 && static_cast<std::size_t>(num) >= stamp_.size() &&
      num < pdf_xref_len(ctx_, src_.doc)) {
    // The source was repaired while copying and has more objects than when it was read.
    const auto size = static_cast<std::size_t>(pdf_xref_len(ctx_, src_.doc));
    stamp_.resize(size, 0);
    dst_num_.resize(size, 0);
    seen_.resize(size, 0);
    src_.kind.resize(size, SourcePages::other);
  }
  if (num <= 0 || static_cast<std::size_t>(num) >= stamp_.size()) return PDF_NULL;
  const auto at = static_cast<std::size_t>(num);
  if (stamp_[at] == generation_) {
    return dst_num_[at] > 0 ? pdf_new_indirect(ctx_, dst_, dst_num_[at], 0) : PDF_NULL;
  }
  // Other pages and the page tree are never carried: a reference to them becomes null.
  if (src_.kind[at] != SourcePages::other) return PDF_NULL;

  stamp_[at] = generation_;
  dst_num_[at] = -1;
  pdf_obj* value = pdf_resolve_indirect(ctx_, preload(ref));
  if (value == nullptr || pdf_is_null(ctx_, value)) return PDF_NULL;
  hold(pdf_keep_obj(ctx_, value));
  const int out = new_object();
  dst_num_[at] = out;
  const bool stream = pdf_is_stream(ctx_, ref);
  pdf_obj* copied =
      hold(pdf_is_dict(ctx_, value) ? copy_dict(value, stream ? ref : nullptr) : copy(value));
  pdf_update_object(ctx_, dst_, out, copied);
  drop_top();  // copied
  if (stream) copy_stream_data(num, out, value);
  drop_top();  // value
  if (!standalone_) {
    forgettable_.push_back(num);
    finish_copy(num, out);
  }
  return pdf_new_indirect(ctx_, dst_, out, 0);
}

pdf_obj* PageCopier::copy_dict(pdf_obj* dict, pdf_obj* stream_ref) {
  const int count = pdf_dict_len(ctx_, dict);
  pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, count));
  const bool go_to = pdf_name_eq(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(S)), PDF_NAME(GoTo));
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx_, dict, i);
    pdf_obj* value = pdf_dict_get_val(ctx_, dict, i);
    pdf_obj* copied = nullptr;
    if (stream_ref != nullptr && pdf_name_eq(ctx_, key, PDF_NAME(Length))) {
      continue;  // set again from the copied data
    } else if (stream_ref != nullptr && prune_ && pdf_name_eq(ctx_, key, PDF_NAME(Resources))) {
      copied = copy_resources(value, stream_ref);
    } else if (standalone_ && pdf_name_eq(ctx_, key, PDF_NAME(Kids)) && pdf_is_array(ctx_, value)) {
      copied = copy_field_kids(value);
    } else if (pdf_name_eq(ctx_, key, PDF_NAME(Dest)) ||
               (go_to && pdf_name_eq(ctx_, key, PDF_NAME(D)))) {
      copied = copy(resolve_dest(value));  // named destinations become explicit ones
    } else if (copied_as_is(value)) {
      pdf_dict_put(ctx_, out, key, value);
      continue;
    } else {
      copied = copy(value);
    }
    put_drop(out, key, copied);
  }
  release();
  return out;
}

pdf_obj* PageCopier::copy_array(pdf_obj* array) {
  const int count = pdf_array_len(ctx_, array);
  pdf_obj* out = hold(pdf_new_array(ctx_, dst_, count));
  for (int i = 0; i < count; ++i) {
    pdf_obj* item = pdf_array_get(ctx_, array, i);
    if (copied_as_is(item)) {
      pdf_array_push(ctx_, out, item);
    } else {
      push_drop(out, copy(item));
    }
  }
  release();
  return out;
}

// A field's kids without the widgets that sit on pages that are not copied: a one-page file
// carries the fields of its page, not the other pages' widgets of those fields.
pdf_obj* PageCopier::copy_field_kids(pdf_obj* kids) {
  const int count = pdf_array_len(ctx_, kids);
  pdf_obj* out = hold(pdf_new_array(ctx_, dst_, count));
  for (int i = 0; i < count; ++i) {
    pdf_obj* kid = pdf_array_get(ctx_, kids, i);
    if (pdf_name_eq(ctx_, pdf_dict_get(ctx_, kid, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
        !is_copied_page(widget_owner(kid))) {
      continue;
    }
    // A reference to an object being copied resolves to null until it is stored: test the
    // reference itself.
    pdf_obj* copied = copy(kid);
    if (pdf_is_indirect(ctx_, copied) || !pdf_is_null(ctx_, copied)) {
      pdf_array_push_drop(ctx_, out, copied);
    }
  }
  release();
  return out;
}

// The object number of the page that the widget `annot` belongs to: the page its /P names, or
// else the first page whose /Annots lists it; 0 for none.
int PageCopier::widget_owner(pdf_obj* annot) {
  const int page = pdf_to_num(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(P)));
  if (page > 0 && static_cast<std::size_t>(page) < src_.kind.size() &&
      src_.kind[static_cast<std::size_t>(page)] == SourcePages::page) {
    return page;
  }
  if (!annotation_pages_read_) {
    annotation_pages_read_ = true;
    for (const PageSlot& slot : src_.pages) {
      const int page_num = pdf_to_num(ctx_, slot.page);
      pdf_obj* annots = pdf_dict_get(ctx_, slot.page, PDF_NAME(Annots));
      const int count = pdf_array_len(ctx_, annots);
      for (int i = 0; i < count; ++i) {
        const int num = pdf_to_num(ctx_, pdf_array_get(ctx_, annots, i));
        if (num > 0) annotation_pages_.try_emplace(num, page_num);
      }
    }
  }
  const auto found = annotation_pages_.find(pdf_to_num(ctx_, annot));
  return found == annotation_pages_.end() ? 0 : found->second;
}

void PageCopier::copy_stream_data(int src_num, int dst_num, pdf_obj* dict) {
  // The declared /Length only sizes the first buffer, which grows as the data comes: a negative
  // or absurd one would otherwise be asked for as memory before anything is read.
  const std::int64_t declared = pdf_dict_get_int(ctx_, dict, PDF_NAME(Length));
  const std::size_t initial =
      static_cast<std::size_t>(std::clamp<std::int64_t>(declared, 0, k_max_initial_stream_bytes));
  fz_buffer* buffer = nullptr;
  fz_stream* raw = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(buffer);
  fz_var(raw);
  fz_var(ref);
  fz_try(ctx_) {
    raw = pdf_open_raw_stream_number(ctx_, src_.doc, src_num);
    buffer = fz_read_all(ctx_, raw, initial);
    ref = pdf_new_indirect(ctx_, dst_, dst_num, 0);
    pdf_update_stream(ctx_, dst_, ref, buffer, 1);
  }
  fz_always(ctx_) {
    fz_drop_stream(ctx_, raw);
    fz_drop_buffer(ctx_, buffer);
    pdf_drop_obj(ctx_, ref);
  }
  fz_catch(ctx_) {
    fz_rethrow(ctx_);
  }
}

}  // namespace orvane::pdfcopy
