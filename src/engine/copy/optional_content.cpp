// Optional content: the source's groups with their default visibility and order.
#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {

std::expected<void, std::string> PageCopier::append_optional_content() {
  if (auto done = mupdf::guarded(ctx_, [&] { append_optional_content_core(); }); !done)
    return failed(std::move(done.error()));
  give_back_objects();
  return {};
}

// Groups are copied first; the lists after them then refer to the same destination objects,
// because copy() reuses what it has copied in this generation.
void PageCopier::append_optional_content_core() {
  pdf_obj* src_oc = pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root),
                                  PDF_NAME(OCProperties), nullptr);
  pdf_obj* src_groups = pdf_dict_get(ctx_, src_oc, PDF_NAME(OCGs));
  const int group_count = pdf_array_len(ctx_, src_groups);
  // Returns early so that a source without groups adds no OCProperties.
  if (group_count == 0) return;

  pdf_obj* oc = dst_child_dict(dst_catalog(), PDF_NAME(OCProperties), Stored::indirect);
  pdf_obj* groups = dst_child_array(oc, PDF_NAME(OCGs));
  pdf_obj* config = dst_child_dict(oc, PDF_NAME(D), Stored::direct);
  for (int i = 0; i < group_count; ++i) {
    pdf_obj* group = copy(pdf_array_get(ctx_, src_groups, i));
    if (pdf_is_null(ctx_, group)) continue;
    pdf_array_push_drop(ctx_, groups, group);
  }

  // The destination keeps the default base state ON and lists every group that starts hidden.
  pdf_obj* src_config = pdf_dict_get(ctx_, src_oc, PDF_NAME(D));
  pdf_obj* off = dst_child_array(config, PDF_NAME(OFF));
  // With base state OFF, a group is hidden unless ON lists it, so the list is turned round: groups
  // 1, 2 and 3 with ON holding 2 put 1 and 3 into OFF. With no ON list, every group goes there.
  if (pdf_name_eq(ctx_, pdf_dict_get(ctx_, src_config, PDF_NAME(BaseState)), PDF_NAME(OFF))) {
    pdf_obj* on = pdf_dict_get(ctx_, src_config, PDF_NAME(ON));
    for (int i = 0; i < group_count; ++i) {
      pdf_obj* group = pdf_array_get(ctx_, src_groups, i);
      if (pdf_array_find(ctx_, on, group) < 0) pdf_array_push_drop(ctx_, off, copy(group));
    }
  } else {
    // With any other base state, the source's OFF list already names the hidden groups.
    pdf_obj* src_off = pdf_dict_get(ctx_, src_config, PDF_NAME(OFF));
    const int count = pdf_array_len(ctx_, src_off);
    for (int i = 0; i < count; ++i)
      pdf_array_push_drop(ctx_, off, copy(pdf_array_get(ctx_, src_off, i)));
  }
  static pdf_obj* const lists[] = {PDF_NAME(Order), PDF_NAME(RBGroups)};
  for (pdf_obj* key : lists) {
    pdf_obj* src_list = pdf_dict_get(ctx_, src_config, key);
    const int count = pdf_array_len(ctx_, src_list);
    // Skipped before dst_child_array(), so an empty list asks for no entry in the destination.
    if (count == 0) continue;
    pdf_obj* list = dst_child_array(config, key);
    for (int i = 0; i < count; ++i)
      pdf_array_push_drop(ctx_, list, copy(pdf_array_get(ctx_, src_list, i)));
  }
}

}  // namespace orvane::pdfcopy
