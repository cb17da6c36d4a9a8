// Form fields: the source's AcroForm fields, renamed where an earlier source took the name.
#include <map>
#include <set>

#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {
namespace {

// Bounds the climb through /Parent, so a chain that loops back on itself still ends.
constexpr int k_max_field_depth = 32;

// The name a top-level field of this source gets: `name`, or when an earlier source took it,
// `name` with the first suffix "_2", "_3"... that no source took and that is not a name of this
// source's own (`own`). Fields of one source that share a name keep sharing it.
const std::string& unique_name(FieldNames& names, std::map<std::string, std::string>& renamed,
                               const std::set<std::string>& own, const char* name,
                               std::string& scratch) {
  if (const auto it = renamed.find(name); it != renamed.end()) return it->second;
  scratch = name;
  if (names.taken.contains(scratch)) {
    int& next = names.next_suffix.try_emplace(scratch, 2).first->second;
    for (;; ++next) {
      scratch = std::string(name) + "_" + std::to_string(next);
      if (!names.taken.contains(scratch) && !own.contains(scratch)) break;
    }
  }
  return renamed.emplace(name, scratch).first->second;
}

}  // namespace

std::expected<PageCopier::FormFound, std::string> PageCopier::append_form(Fields which,
                                                                          FieldNames& names) {
  FieldNames* taken = &names;
  FormFound found;
  FormFound* out = &found;
  if (auto done = mupdf::guarded(ctx_, [&] { append_form_core(which, *taken, *out); }); !done)
    return failed(std::move(done.error()));
  give_back_objects();
  return found;
}

// Does nothing, and still succeeds, when the document has no AcroForm dictionary.
std::expected<void, std::string> set_need_appearances(fz_context* ctx, pdf_document* doc) {
  return mupdf::guarded(ctx, [&] {
    pdf_obj* form =
        pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), nullptr);
    if (pdf_is_dict(ctx, form)) pdf_dict_puts_drop(ctx, form, "NeedAppearances", PDF_TRUE);
  });
}

void PageCopier::append_form_core(Fields which, FieldNames& names, FormFound& found) {
  pdf_obj* src_form =
      pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root), PDF_NAME(AcroForm), nullptr);
  if (!pdf_is_dict(ctx_, src_form)) return;

  // The top-level fields to copy, as source object numbers.
  top_fields_.clear();
  ++walk_;
  if (which == Fields::all) {
    pdf_obj* fields = pdf_dict_get(ctx_, src_form, PDF_NAME(Fields));
    const int count = pdf_array_len(ctx_, fields);
    for (int i = 0; i < count; ++i) {
      const int num = pdf_to_num(ctx_, pdf_array_get(ctx_, fields, i));
      if (num > 0 && static_cast<std::size_t>(num) < seen_.size() &&
          seen_[static_cast<std::size_t>(num)] != walk_) {
        seen_[static_cast<std::size_t>(num)] = walk_;
        top_fields_.push_back(num);
      }
    }
  } else {
    for (const int widget : widgets_) {
      pdf_obj* field = hold(pdf_new_indirect(ctx_, src_.doc, widget, 0));
      int top = widget;
      for (int depth = 0; depth < k_max_field_depth; ++depth) {
        pdf_obj* parent = pdf_dict_get(ctx_, field, PDF_NAME(Parent));
        if (!pdf_is_dict(ctx_, parent) || !pdf_is_indirect(ctx_, parent)) break;
        top = pdf_to_num(ctx_, parent);
        field = parent;
      }
      drop_top();
      if (top > 0 && static_cast<std::size_t>(top) < seen_.size() &&
          seen_[static_cast<std::size_t>(top)] != walk_) {
        seen_[static_cast<std::size_t>(top)] = walk_;
        top_fields_.push_back(top);
      }
    }
  }
  if (top_fields_.empty()) return;
  found.fields = true;
  found.need_appearances = pdf_to_bool(ctx_, pdf_dict_gets(ctx_, src_form, "NeedAppearances"));

  pdf_obj* form = dst_child_dict(dst_catalog(), PDF_NAME(AcroForm), Stored::indirect);
  pdf_obj* fields = dst_child_array(form, PDF_NAME(Fields));
  // A renamed field must not take a name that another field of this source keeps.
  own_names_.clear();
  for (const int num : top_fields_) {
    pdf_obj* src_field = hold(pdf_new_indirect(ctx_, src_.doc, num, 0));
    if (pdf_obj* name = pdf_dict_get(ctx_, src_field, PDF_NAME(T)))
      own_names_.emplace(pdf_to_text_string(ctx_, name));
    drop_top();
  }
  for (const int num : top_fields_) {
    pdf_obj* src_field = hold(pdf_new_indirect(ctx_, src_.doc, num, 0));
    pdf_obj* field = copy(src_field);
    drop_top();
    if (pdf_is_null(ctx_, field)) continue;
    pdf_obj* copied = pdf_resolve_indirect(ctx_, field);
    if (pdf_obj* name = pdf_dict_get(ctx_, copied, PDF_NAME(T))) {
      const char* original = pdf_to_text_string(ctx_, name);
      const std::string& unique = unique_name(names, renamed_, own_names_, original, field_name_);
      if (unique != original) pdf_dict_put_text_string(ctx_, copied, PDF_NAME(T), unique.c_str());
    }
    pdf_array_push_drop(ctx_, fields, field);
  }
  for (const auto& entry : renamed_) names.taken.insert(entry.second);
  renamed_.clear();

  // Default resources: what the form already has wins over an entry of the same name.
  pdf_obj* src_resources = pdf_dict_get(ctx_, src_form, PDF_NAME(DR));
  const int categories = pdf_dict_len(ctx_, src_resources);
  if (categories > 0) {
    pdf_obj* resources = dst_child_dict(form, PDF_NAME(DR), Stored::direct);
    for (int i = 0; i < categories; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx_, src_resources, i);
      pdf_obj* value = pdf_dict_get_val(ctx_, src_resources, i);
      if (!pdf_is_dict(ctx_, value)) {
        if (pdf_dict_get(ctx_, resources, key) == nullptr)
          pdf_dict_put_drop(ctx_, resources, key, copy(value));
        continue;
      }
      pdf_obj* category = dst_child_dict(resources, key, Stored::direct);
      const int entries = pdf_dict_len(ctx_, value);
      for (int j = 0; j < entries; ++j) {
        pdf_obj* name = pdf_dict_get_key(ctx_, value, j);
        if (pdf_dict_get(ctx_, category, name) == nullptr)
          pdf_dict_put_drop(ctx_, category, name, copy(pdf_dict_get_val(ctx_, value, j)));
      }
    }
  }
  if (pdf_dict_get(ctx_, form, PDF_NAME(DA)) == nullptr) {
    if (pdf_obj* da = pdf_dict_get(ctx_, src_form, PDF_NAME(DA)))
      pdf_dict_put_drop(ctx_, form, PDF_NAME(DA), copy(da));
  }
  pdf_obj* order = pdf_dict_gets(ctx_, src_form, "CO");
  const int calculated = pdf_array_len(ctx_, order);
  if (calculated > 0) {
    pdf_obj* out = pdf_dict_gets(ctx_, form, "CO");
    if (!pdf_is_array(ctx_, out)) {
      out = pdf_new_array(ctx_, dst_, calculated);
      pdf_dict_puts_drop(ctx_, form, "CO", out);
    }
    for (int i = 0; i < calculated; ++i) {
      pdf_obj* field = copy(pdf_array_get(ctx_, order, i));
      if (pdf_is_null(ctx_, field)) continue;
      pdf_array_push_drop(ctx_, out, field);
    }
  }
}

}  // namespace orvane::pdfcopy
