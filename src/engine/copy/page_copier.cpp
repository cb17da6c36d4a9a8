// The copier's bookkeeping: destinations, held objects, failures.
#include "engine/copy/page_copier.h"

#include <algorithm>

#include "engine/engine_limits.h"

namespace orvane::pdfcopy {

// The tables are indexed by source object number and take their size from source.kind, so
// read_page_tree must have filled it before a copier is constructed.
PageCopier::PageCopier(SourcePages& source, Standalone standalone)
    : ctx_(source.ctx),
      src_(source),
      standalone_(standalone == Standalone::yes),
      content_left_(limits::content_budget(source.file_size)) {
  const std::size_t size = source.kind.size();
  stamp_.assign(size, 0);
  dst_num_.assign(size, 0);
  seen_.assign(size, 0);
  names_.resize(k_max_resource_depth);
}

PageCopier::~PageCopier() {
  drop_held();
  for (const NamedDest& entry : named_dests_) pdf_drop_obj(ctx_, entry.value);
}

void PageCopier::start(pdf_document* dst) {
  dst_ = dst;
  ++generation_;
  next_object_ = 0;
  end_object_ = 0;
  widgets_.clear();
  finished_.clear();
  held_back_.clear();
  first_page_ = 0;
}

std::vector<int> PageCopier::take_finished_objects() {
  std::vector<int> taken;
  taken.swap(finished_);
  taken.insert(taken.end(), held_back_.begin(), held_back_.end());
  held_back_.clear();
  std::sort(taken.begin(), taken.end());
  return taken;
}

// Marks the source's top-level form fields, once: their copies wait for append_form.
void PageCopier::read_top_fields() {
  if (top_fields_read_) return;
  top_fields_read_ = true;
  top_field_.assign(stamp_.size(), false);
  pdf_obj* fields = pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root),
                                  PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
  const int count = pdf_array_len(ctx_, fields);
  for (int i = 0; i < count; ++i) {
    const int num = pdf_to_num(ctx_, pdf_array_get(ctx_, fields, i));
    if (num > 0 && static_cast<std::size_t>(num) < top_field_.size())
      top_field_[static_cast<std::size_t>(num)] = true;
  }
}

// Records that the copy `dst_num` of source object `src_num` is complete.
void PageCopier::finish_copy(int src_num, int dst_num) {
  const auto at = static_cast<std::size_t>(src_num);
  if (at < top_field_.size() && top_field_[at]) {
    held_back_.push_back(dst_num);
  } else {
    finished_.push_back(dst_num);
  }
}

// Gives the sink what the page just copied finished; its error is thrown as MuPDF's.
void PageCopier::give_page_to_sink() {
  if (!page_sink_ || finished_.empty()) return;
  // In number order, which is the order of the copy's walk: object streams deflate better so.
  std::sort(finished_.begin(), finished_.end());
  if (!sink_page()) fz_throw(ctx_, FZ_ERROR_GENERIC, "%s", sink_error_.c_str());
}

// Calls the sink, keeping its error in sink_error_ (no MuPDF call: what it holds is gone before
// give_page_to_sink throws).
bool PageCopier::sink_page() {
  auto given = page_sink_(finished_);
  finished_.clear();
  if (given) return true;
  sink_error_ = std::move(given.error());
  return false;
}

// Takes over the caller's reference without adding one. held_ is a stack: each hold() is paired,
// in reverse order, with drop_top() or release().
pdf_obj* PageCopier::hold(pdf_obj* obj) {
  held_.push_back(obj);
  return obj;
}

// Gives the top object's reference back to the caller without dropping it, for an object about to
// be returned or stored with a put_drop call.
void PageCopier::release() {
  held_.pop_back();
}

void PageCopier::drop_top() {
  pdf_drop_obj(ctx_, held_.back());
  held_.pop_back();
}

// As pdf_array_push_drop and pdf_dict_put_drop, without the try frame each of them sets up: the
// value is held while it is stored (a merge stores millions of values).
void PageCopier::push_drop(pdf_obj* array, pdf_obj* value) {
  hold(value);
  pdf_array_push(ctx_, array, value);
  drop_top();
}

void PageCopier::put_drop(pdf_obj* dict, pdf_obj* key, pdf_obj* value) {
  hold(value);
  pdf_dict_put(ctx_, dict, key, value);
  drop_top();
}

void PageCopier::drop_held() {
  while (!held_.empty()) {
    pdf_drop_obj(ctx_, held_.back());
    held_.pop_back();
  }
}

// An error leaves the copy at an unknown point, so held objects are dropped and the nesting
// counters return to 0 for the next destination.
std::unexpected<std::string> PageCopier::failed(std::string message) {
  drop_held();
  depth_ = 0;
  nesting_ = 0;
  next_object_ = 0;  // the destination is not used any further
  end_object_ = 0;
  return std::unexpected(std::move(message));
}

// The last test rules out objects marked as having no copy (-1).
bool PageCopier::is_copied_page(int num) const {
  return num > 0 && static_cast<std::size_t>(num) < stamp_.size() &&
         stamp_[static_cast<std::size_t>(num)] == generation_ &&
         dst_num_[static_cast<std::size_t>(num)] > 0;
}

pdf_obj* PageCopier::dst_catalog() {
  return pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
}

// Returns a borrowed, resolved dictionary that the destination owns; callers must not drop it.
pdf_obj* PageCopier::dst_child_dict(pdf_obj* parent, pdf_obj* key, Stored stored) {
  pdf_obj* child = pdf_dict_get(ctx_, parent, key);
  if (pdf_is_dict(ctx_, child)) return pdf_resolve_indirect(ctx_, child);
  if (stored == Stored::direct) return pdf_dict_put_dict(ctx_, parent, key, 4);
  pdf_obj* ref = add_object_drop(pdf_new_dict(ctx_, dst_, 4));
  pdf_dict_put_drop(ctx_, parent, key, ref);
  return pdf_resolve_indirect(ctx_, ref);
}

pdf_obj* PageCopier::dst_child_array(pdf_obj* parent, pdf_obj* key) {
  pdf_obj* child = pdf_dict_get(ctx_, parent, key);
  if (pdf_is_array(ctx_, child)) return pdf_resolve_indirect(ctx_, child);
  return pdf_dict_put_array(ctx_, parent, key, 4);
}

}  // namespace orvane::pdfcopy
