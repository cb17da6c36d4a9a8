// Resource pruning: a standalone page keeps only the resources its content names.
#include <algorithm>
#include <string_view>

#include "engine/content_scan.h"
#include "engine/copy/page_copier.h"
#include "engine/engine_limits.h"

namespace orvane::pdfcopy {
namespace {

// contains() uses a binary search, so this must run each time names have been added and before
// they are looked up.
void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool contains(const std::vector<std::string>& sorted, const char* name) {
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(name));
}

}  // namespace

// Reads the names that the content stream `ref` uses. The decoded bytes count against the page's
// and the document's bounds: past them, or when the content cannot be decoded, false (the caller
// keeps every resource). May throw MuPDF errors, and C++ ones from reading the names.
bool PageCopier::collect_stream_names(pdf_obj* ref, std::vector<std::string>& names) {
  if (!pdf_is_stream(ctx_, ref)) return true;
  if (content_left_ == 0) return false;
  const int num = pdf_to_num(ctx_, ref);
  fz_stream* stream = nullptr;
  fz_buffer* buffer = nullptr;
  bool within = true;
  const auto read = mupdf::guarded(ctx_, [&] {
    stream = pdf_open_stream_number(ctx_, src_.doc, num);
    buffer = fz_new_buffer(ctx_, 16384);
    unsigned char chunk[16384];
    for (std::size_t n = fz_read(ctx_, stream, chunk, sizeof chunk); n > 0 && within;
         n = fz_read(ctx_, stream, chunk, sizeof chunk)) {
      within = n <= content_left_ && n <= page_content_left_;
      content_left_ = within ? content_left_ - n : 0;
      if (within) page_content_left_ -= n;
      if (within) fz_append_data(ctx_, buffer, chunk, n);
    }
  });
  fz_drop_stream(ctx_, stream);
  // The names are read outside MuPDF's try frame: they allocate, and a C++ exception must not
  // leave that frame on MuPDF's error stack.
  bool sure = false;
  if (read && within) {  // otherwise undecodable content: keep every resource
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx_, buffer, &data);
    try {
      sure =
          collect_content_names(std::string_view(reinterpret_cast<const char*>(data), size), names);
    } catch (...) {
      fz_drop_buffer(ctx_, buffer);
      throw;
    }
  }
  fz_drop_buffer(ctx_, buffer);
  return sure;
}

// Contents may be one stream or an array of them. The unresolved reference is passed on because
// the stream is opened by its object number. One part that cannot be read makes the whole answer
// false, since its names would be missing.
bool PageCopier::collect_names(pdf_obj* contents, std::vector<std::string>& names) {
  pdf_obj* value = pdf_resolve_indirect(ctx_, contents);
  if (pdf_is_array(ctx_, value)) {
    const int count = pdf_array_len(ctx_, value);
    for (int i = 0; i < count; ++i) {
      if (!collect_stream_names(pdf_array_get(ctx_, value, i), names)) return false;
    }
    return true;
  }
  return collect_stream_names(contents, names);
}

// Returns a new reference that the caller owns. Whenever the names cannot be known in full, or the
// nesting is too deep, the whole dictionary is copied: an entry too many costs space, a missing
// one would break the page.
pdf_obj* PageCopier::copy_resources(pdf_obj* resources, pdf_obj* contents) {
  pdf_obj* dict = pdf_resolve_indirect(ctx_, resources);
  if (!pdf_is_dict(ctx_, dict) || depth_ >= names_.size()) return copy(resources);
  const std::size_t level = depth_;
  names_[level].clear();
  if (!collect_names(contents, names_[level])) return copy(resources);
  sort_unique(names_[level]);

  // Forms without resources of their own draw with these: what they name counts too.
  pdf_obj* xobjects = pdf_dict_get(ctx_, dict, PDF_NAME(XObject));
  scanned_forms_.clear();
  // Repeats until a pass scans no new form, since a form may name one that was already passed
  // over. With entries Fm1, Fm0 and content naming only Fm0, pass one scans Fm0 and learns of Fm1,
  // pass two scans Fm1, and pass three ends the loop. scanned_forms_ keeps forms that name each
  // other from being read forever.
  for (bool grew = true; grew;) {
    grew = false;
    const int count = pdf_dict_len(ctx_, xobjects);
    for (int i = 0; i < count; ++i) {
      pdf_obj* form = pdf_dict_get_val(ctx_, xobjects, i);
      const int num = pdf_to_num(ctx_, form);
      if (!contains(names_[level], pdf_to_name(ctx_, pdf_dict_get_key(ctx_, xobjects, i))) ||
          !pdf_name_eq(ctx_, pdf_dict_get(ctx_, form, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
          pdf_dict_get(ctx_, form, PDF_NAME(Resources)) != nullptr ||
          std::find(scanned_forms_.begin(), scanned_forms_.end(), num) != scanned_forms_.end()) {
        continue;
      }
      scanned_forms_.push_back(num);
      if (!collect_stream_names(form, names_[level])) return copy(resources);
      sort_unique(names_[level]);
      grew = true;
    }
  }

  // Raised before any value is copied, so that a nested call fills the next list in names_ and
  // leaves this level's list intact for the lookups below.
  ++depth_;
  const int count = pdf_dict_len(ctx_, dict);
  pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, count));
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx_, dict, i);
    pdf_obj* value = pdf_dict_get_val(ctx_, dict, i);
    pdf_obj* category = pdf_resolve_indirect(ctx_, value);
    // Categories that content does not name, such as ProcSet, cannot be judged by the names and
    // are copied whole.
    if (!prunable_category(ctx_, key) || !pdf_is_dict(ctx_, category)) {
      pdf_dict_put_drop(ctx_, out, key, copy(value));
      continue;
    }
    const int entries = pdf_dict_len(ctx_, category);
    pdf_obj* kept = hold(pdf_new_dict(ctx_, dst_, 4));
    for (int j = 0; j < entries; ++j) {
      pdf_obj* name = pdf_dict_get_key(ctx_, category, j);
      if (contains(names_[level], pdf_to_name(ctx_, name)))
        pdf_dict_put_drop(ctx_, kept, name, copy(pdf_dict_get_val(ctx_, category, j)));
    }
    // `kept` leaves held_ before its reference is handed to `out` or dropped; otherwise a later
    // failure would drop it twice.
    release();
    if (pdf_dict_len(ctx_, kept) > 0) {
      pdf_dict_put_drop(ctx_, out, key, kept);
    } else {
      pdf_drop_obj(ctx_, kept);
    }
  }
  release();
  --depth_;
  return out;
}

}  // namespace orvane::pdfcopy
