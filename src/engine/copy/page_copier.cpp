#include "page_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace orvane::pdfcopy {
namespace {

constexpr int k_max_tree_depth = 256;
constexpr std::size_t k_max_resource_depth = 32;
constexpr int k_max_outline_depth = 64;
constexpr int k_max_field_depth = 32;
constexpr int k_max_name_tree_depth = 64;

// The key of a name-tree entry in PageCopier::named_dests_; strings and names never match each
// other. False for other objects.
bool name_key(fz_context* ctx, pdf_obj* obj, std::string& key) {
  if (pdf_is_string(ctx, obj)) {
    key.assign(1, 's');
    key.append(pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj));
    return true;
  }
  if (pdf_is_name(ctx, obj)) {
    key.assign(1, 'n');
    key.append(pdf_to_name(ctx, obj));
    return true;
  }
  return false;
}

// Page keys that are not carried: the tree, what the new document rebuilds (annotations), what
// needs document-level structures that are not copied (beads, structure) and application data.
bool skipped_page_key(fz_context* ctx, pdf_obj* key) {
  static pdf_obj* const skipped[] = {PDF_NAME(Type),     PDF_NAME(Parent),    PDF_NAME(Annots),
                                     PDF_NAME(B),        PDF_NAME(StructParents), PDF_NAME(MediaBox),
                                     PDF_NAME(CropBox),  PDF_NAME(Resources), PDF_NAME(Rotate)};
  for (pdf_obj* name : skipped) {
    if (pdf_name_eq(ctx, key, name)) return true;
  }
  const std::string_view text = pdf_to_name(ctx, key);
  return text == "PieceInfo" || text == "Thumb";
}

// Resource categories whose entries content streams name.
bool prunable_category(fz_context* ctx, pdf_obj* key) {
  static pdf_obj* const categories[] = {PDF_NAME(XObject), PDF_NAME(Font),    PDF_NAME(ExtGState),
                                        PDF_NAME(ColorSpace), PDF_NAME(Pattern), PDF_NAME(Shading),
                                        PDF_NAME(Properties)};
  for (pdf_obj* name : categories) {
    if (pdf_name_eq(ctx, key, name)) return true;
  }
  return false;
}

bool is_white(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends every name token of a content stream to `names`. False when the content holds an
// inline image, whose binary data cannot be told from tokens with certainty.
bool scan_names(std::string_view data, std::vector<std::string>& names) {
  std::size_t i = 0;
  const std::size_t n = data.size();
  std::string name;
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (is_white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
    } else if (c == '(') {
      int nesting = 1;
      ++i;
      while (i < n && nesting > 0) {
        if (data[i] == '\\') {
          i += 2;
          continue;
        }
        if (data[i] == '(') ++nesting;
        if (data[i] == ')') --nesting;
        ++i;
      }
    } else if (c == '<') {
      if (i + 1 < n && data[i + 1] == '<') {
        i += 2;
      } else {
        while (i < n && data[i] != '>') ++i;
        ++i;
      }
    } else if (c == '/') {
      ++i;
      name.clear();
      while (i < n && !is_white(static_cast<unsigned char>(data[i])) &&
             !is_delimiter(static_cast<unsigned char>(data[i]))) {
        if (data[i] == '#' && i + 2 < n && hex_value(static_cast<unsigned char>(data[i + 1])) >= 0 &&
            hex_value(static_cast<unsigned char>(data[i + 2])) >= 0) {
          name += static_cast<char>(hex_value(static_cast<unsigned char>(data[i + 1])) * 16 +
                                    hex_value(static_cast<unsigned char>(data[i + 2])));
          i += 3;
        } else {
          name += data[i++];
        }
      }
      names.push_back(name);
    } else if (is_delimiter(c)) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < n && !is_white(static_cast<unsigned char>(data[i])) &&
             !is_delimiter(static_cast<unsigned char>(data[i]))) {
        ++i;
      }
      if (data.substr(start, i - start) == "BI") return false;
    }
  }
  return true;
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool contains(const std::vector<std::string>& sorted, const char* name) {
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(name));
}

// The name a top-level field of this source gets: `name`, or when an earlier source took it,
// `name` with the first suffix "_2", "_3"... that no source took. Fields of one source that share
// a name keep sharing it.
const std::string& unique_name(std::set<std::string>& taken,
                               std::map<std::string, std::string>& renamed, const char* name,
                               std::string& scratch) {
  if (const auto it = renamed.find(name); it != renamed.end()) return it->second;
  scratch = name;
  for (int n = 2; taken.contains(scratch); ++n) scratch = std::string(name) + "_" + std::to_string(n);
  return renamed.emplace(name, scratch).first->second;
}

struct Inherited {
  pdf_obj* media_box = nullptr;
  pdf_obj* crop_box = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* rotate = nullptr;
};

Inherited inherit(fz_context* ctx, pdf_obj* node, Inherited from) {
  if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(MediaBox))) from.media_box = v;
  if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(CropBox))) from.crop_box = v;
  if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(Resources))) from.resources = v;
  if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(Rotate))) from.rotate = v;
  return from;
}

bool mark_kind(SourcePages& source, pdf_obj* ref, SourcePages::Kind kind) {
  const int num = pdf_to_num(source.ctx, ref);
  if (num <= 0 || static_cast<std::size_t>(num) >= source.kind.size()) return true;
  if (kind == SourcePages::tree && source.kind[static_cast<std::size_t>(num)] == SourcePages::tree)
    return false;  // seen before: a cycle or a node listed twice
  source.kind[static_cast<std::size_t>(num)] = kind;
  return true;
}

// May throw MuPDF errors.
void walk_tree(SourcePages& source, pdf_obj* node, Inherited inherited, int depth) {
  fz_context* ctx = source.ctx;
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  const int count = pdf_array_len(ctx, kids);
  for (int i = 0; i < count; ++i) {
    pdf_obj* kid = pdf_array_get(ctx, kids, i);
    if (!pdf_is_dict(ctx, kid)) continue;
    pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
    const bool is_node = pdf_name_eq(ctx, type, PDF_NAME(Pages)) ||
                         (!pdf_name_eq(ctx, type, PDF_NAME(Page)) &&
                          pdf_is_array(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Kids))));
    const Inherited own = inherit(ctx, kid, inherited);
    if (is_node) {
      if (depth < k_max_tree_depth && mark_kind(source, kid, SourcePages::tree))
        walk_tree(source, kid, own, depth + 1);
      continue;
    }
    mark_kind(source, kid, SourcePages::page);
    PageSlot slot;
    slot.page = pdf_keep_obj(ctx, kid);
    slot.media_box = pdf_keep_obj(ctx, own.media_box);
    slot.crop_box = pdf_keep_obj(ctx, own.crop_box);
    slot.resources = pdf_keep_obj(ctx, own.resources);
    slot.rotate = pdf_keep_obj(ctx, own.rotate);
    source.pages.push_back(slot);
  }
}

void read_page_tree_core(SourcePages& source) {
  fz_context* ctx = source.ctx;
  source.kind.assign(static_cast<std::size_t>(pdf_xref_len(ctx, source.doc)), SourcePages::other);
  pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, source.doc), PDF_NAME(Root));
  mark_kind(source, catalog, SourcePages::tree);
  pdf_obj* root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
  if (!pdf_is_dict(ctx, root)) return;
  mark_kind(source, root, SourcePages::tree);
  walk_tree(source, root, inherit(ctx, root, {}), 0);
}

}  // namespace

SourcePages::~SourcePages() {
  for (const PageSlot& slot : pages) {
    pdf_drop_obj(ctx, slot.page);
    pdf_drop_obj(ctx, slot.media_box);
    pdf_drop_obj(ctx, slot.crop_box);
    pdf_drop_obj(ctx, slot.resources);
    pdf_drop_obj(ctx, slot.rotate);
  }
}

std::expected<void, std::string> read_page_tree(SourcePages& source) {
  fz_try(source.ctx) { read_page_tree_core(source); }
  fz_catch(source.ctx) { return std::unexpected(std::string(fz_caught_message(source.ctx))); }
  return {};
}

std::expected<mupdf::Document, std::string> create_document(fz_context* ctx, int version) {
  pdf_document* volatile doc = nullptr;
  fz_try(ctx) { doc = pdf_create_document(ctx); }
  fz_catch(ctx) { return std::unexpected(std::string(fz_caught_message(ctx))); }
  doc->version = version;
  return mupdf::Document(ctx, doc);
}

namespace {

// An output file that counts the bytes it was given. MuPDF's file output asks the operating
// system for its position before every object it writes (one system call per object); the
// writer needs only the count.
struct CountingFile {
  std::FILE* file = nullptr;
  std::int64_t written = 0;
};

void counting_write(fz_context* ctx, void* state, const void* data, std::size_t size) {
  auto* out = static_cast<CountingFile*>(state);
  if (std::fwrite(data, 1, size, out->file) != size)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
  out->written += static_cast<std::int64_t>(size);
}

std::int64_t counting_tell(fz_context* /*ctx*/, void* state) {
  return static_cast<CountingFile*>(state)->written;
}

void counting_close(fz_context* ctx, void* state) {
  auto* out = static_cast<CountingFile*>(state);
  std::FILE* file = out->file;
  out->file = nullptr;
  if (std::fclose(file) != 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
}

void counting_drop(fz_context* /*ctx*/, void* state) {
  auto* out = static_cast<CountingFile*>(state);
  if (out->file != nullptr) std::fclose(out->file);
  out->file = nullptr;
}

std::expected<void, std::string> write_file(fz_context* ctx, pdf_document* doc, const char* name,
                                            const pdf_write_options& options) {
  CountingFile file;
  file.file = std::fopen(name, "wb");
  if (file.file == nullptr) {
    return std::unexpected("cannot open file '" + std::string(name) + "': " +
                           std::strerror(errno));
  }
  CountingFile* state = &file;
  fz_output* volatile out = nullptr;
  pdf_write_options opts = options;
  fz_try(ctx) {
    out = fz_new_output(ctx, 1 << 16, state, counting_write, counting_close, counting_drop);
    out->tell = counting_tell;
    pdf_write_document(ctx, doc, out, &opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) { fz_drop_output(ctx, out); }
  fz_catch(ctx) {
    counting_drop(ctx, state);  // when the output could not even be made
    return std::unexpected(std::string(fz_caught_message(ctx)));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> save_copy(fz_context* ctx, pdf_document* doc,
                                           const std::filesystem::path& path,
                                           const std::string& shown_as) {
  pdf_write_options options = pdf_default_write_options;
  options.do_compress = 1;
  const std::string name = mupdf::native_path(path);
  auto saved = write_file(ctx, doc, name.c_str(), options);
  if (saved) return saved;
  std::string message = std::move(saved.error());
  if (const std::size_t at = message.find(name); at != std::string::npos)
    message.replace(at, name.size(), shown_as);
  return std::unexpected(std::move(message));
}

std::expected<mupdf::Document, std::string> open_source(fz_context* ctx,
                                                        const std::filesystem::path& path) {
  auto doc = mupdf::open_document(ctx, path);
  if (doc && pdf_needs_password(ctx, doc->get()))
    return std::unexpected(std::string("the document needs a password"));
  return doc;
}

// ---- PageCopier ---------------------------------------------------------------------------------

PageCopier::PageCopier(SourcePages& source, bool standalone)
    : ctx_(source.ctx), src_(source), standalone_(standalone) {
  const std::size_t size = source.kind.size();
  stamp_.assign(size, 0);
  dst_num_.assign(size, 0);
  seen_.assign(size, 0);
  names_.resize(k_max_resource_depth);
}

PageCopier::~PageCopier() {
  drop_held();
  for (const auto& entry : named_dests_) pdf_drop_obj(ctx_, entry.second);
}

void PageCopier::start(pdf_document* dst) {
  dst_ = dst;
  ++generation_;
  next_object_ = 0;
  end_object_ = 0;
  widgets_.clear();
  first_page_ = 0;
}

pdf_obj* PageCopier::hold(pdf_obj* obj) {
  held_.push_back(obj);
  return obj;
}

void PageCopier::release() { held_.pop_back(); }

void PageCopier::drop_top() {
  pdf_drop_obj(ctx_, held_.back());
  held_.pop_back();
}

void PageCopier::drop_held() {
  while (!held_.empty()) {
    pdf_drop_obj(ctx_, held_.back());
    held_.pop_back();
  }
}

std::unexpected<std::string> PageCopier::failed() {
  drop_held();
  depth_ = 0;
  next_object_ = 0;  // the destination is not used any further
  end_object_ = 0;
  return std::unexpected(std::string(fz_caught_message(ctx_)));
}

bool PageCopier::is_copied_page(int num) const {
  return num > 0 && static_cast<std::size_t>(num) < stamp_.size() &&
         stamp_[static_cast<std::size_t>(num)] == generation_ &&
         dst_num_[static_cast<std::size_t>(num)] > 0;
}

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
  if (start > PDF_MAX_OBJECT_NUMBER) fz_throw(ctx_, FZ_ERROR_GENERIC, "too many objects stored in pdf");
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

// Stores `obj` as a new object of the destination and drops it; the reference to it.
pdf_obj* PageCopier::add_object_drop(pdf_obj* obj) {
  hold(obj);
  const int num = new_object();
  pdf_update_object(ctx_, dst_, num, obj);
  drop_top();
  return pdf_new_indirect(ctx_, dst_, num, 0);
}

// ---- Objects ------------------------------------------------------------------------------------

pdf_obj* PageCopier::copy(pdf_obj* obj) {
  if (pdf_is_indirect(ctx_, obj)) return copy_indirect(obj);
  if (pdf_is_dict(ctx_, obj)) return copy_dict(obj, nullptr);
  if (pdf_is_array(ctx_, obj)) return copy_array(obj);
  return pdf_keep_obj(ctx_, obj);  // names, numbers, strings and null belong to no document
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
  pdf_obj* value = pdf_resolve_indirect(ctx_, ref);
  if (value == nullptr || pdf_is_null(ctx_, value)) return PDF_NULL;
  hold(pdf_keep_obj(ctx_, value));
  const int out = new_object();
  dst_num_[at] = out;
  const bool stream = pdf_is_stream(ctx_, ref);
  pdf_obj* copied = hold(pdf_is_dict(ctx_, value) ? copy_dict(value, stream ? ref : nullptr)
                                                   : copy(value));
  pdf_update_object(ctx_, dst_, out, copied);
  drop_top();  // copied
  if (stream) copy_stream_data(num, out);
  drop_top();  // value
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
    } else if (stream_ref != nullptr && standalone_ && pdf_name_eq(ctx_, key, PDF_NAME(Resources))) {
      copied = copy_resources(value, stream_ref);
    } else if (pdf_name_eq(ctx_, key, PDF_NAME(Dest)) ||
               (go_to && pdf_name_eq(ctx_, key, PDF_NAME(D)))) {
      copied = copy(resolve_dest(value));  // named destinations become explicit ones
    } else {
      copied = copy(value);
    }
    pdf_dict_put_drop(ctx_, out, key, copied);
  }
  release();
  return out;
}

pdf_obj* PageCopier::copy_array(pdf_obj* array) {
  const int count = pdf_array_len(ctx_, array);
  pdf_obj* out = hold(pdf_new_array(ctx_, dst_, count));
  for (int i = 0; i < count; ++i) pdf_array_push_drop(ctx_, out, copy(pdf_array_get(ctx_, array, i)));
  release();
  return out;
}

void PageCopier::copy_stream_data(int src_num, int dst_num) {
  fz_buffer* buffer = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(buffer);
  fz_var(ref);
  fz_try(ctx_) {
    buffer = pdf_load_raw_stream_number(ctx_, src_.doc, src_num);
    ref = pdf_new_indirect(ctx_, dst_, dst_num, 0);
    pdf_update_stream(ctx_, dst_, ref, buffer, 1);
  }
  fz_always(ctx_) {
    fz_drop_buffer(ctx_, buffer);
    pdf_drop_obj(ctx_, ref);
  }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
}

// The explicit destination (an array) that `dest` stands for: named destinations are looked up,
// a dictionary gives its D entry. Borrowed; null when there is none.
pdf_obj* PageCopier::resolve_dest(pdf_obj* dest) {
  pdf_obj* value = pdf_resolve_indirect(ctx_, dest);
  if (pdf_is_name(ctx_, value) || pdf_is_string(ctx_, value))
    value = lookup_named_dest(value);
  if (pdf_is_dict(ctx_, value)) value = pdf_dict_get(ctx_, value, PDF_NAME(D));
  return pdf_is_array(ctx_, value) ? value : nullptr;
}

// What the source's named destination `name` stands for (borrowed; null when nothing). A document
// with thousands of links names thousands of destinations: its name tree is read into a table
// once instead of being searched for each link.
pdf_obj* PageCopier::lookup_named_dest(pdf_obj* name) {
  pdf_obj* catalog = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root));
  if (pdf_dict_get(ctx_, catalog, PDF_NAME(Dests)) != nullptr)
    return pdf_lookup_dest(ctx_, src_.doc, name);  // the older dictionary form
  if (!named_dests_read_) {
    named_dests_read_ = true;
    dest_tree_nodes_.clear();
    read_dest_tree(pdf_dict_getl(ctx_, catalog, PDF_NAME(Names), PDF_NAME(Dests), nullptr), 0);
  }
  if (!name_key(ctx_, name, scratch_)) return nullptr;
  const auto found = named_dests_.find(scratch_);
  return found == named_dests_.end() ? nullptr : found->second;
}

// Adds the entries of the name-tree node `node` and its descendants to named_dests_; the first
// entry of a key wins.
void PageCopier::read_dest_tree(pdf_obj* node, int depth) {
  if (!pdf_is_dict(ctx_, node) || depth > k_max_name_tree_depth) return;
  if (const int num = pdf_to_num(ctx_, node); num > 0) {
    if (std::find(dest_tree_nodes_.begin(), dest_tree_nodes_.end(), num) != dest_tree_nodes_.end())
      return;  // a cycle or a node listed twice
    dest_tree_nodes_.push_back(num);
  }
  pdf_obj* names = pdf_dict_get(ctx_, node, PDF_NAME(Names));
  const int count = pdf_array_len(ctx_, names);
  for (int i = 0; i + 1 < count; i += 2) {
    if (!name_key(ctx_, pdf_array_get(ctx_, names, i), scratch_)) continue;
    const auto [entry, added] = named_dests_.try_emplace(scratch_, nullptr);
    if (added) entry->second = pdf_keep_obj(ctx_, pdf_array_get(ctx_, names, i + 1));
  }
  pdf_obj* kids = pdf_dict_get(ctx_, node, PDF_NAME(Kids));
  const int kid_count = pdf_array_len(ctx_, kids);
  for (int i = 0; i < kid_count; ++i) read_dest_tree(pdf_array_get(ctx_, kids, i), depth + 1);
}

// A link that goes to a page of this document that is not copied, or to a named destination
// that does not exist.
bool PageCopier::links_elsewhere(pdf_obj* annot) {
  if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) return false;
  pdf_obj* dest = pdf_dict_get(ctx_, annot, PDF_NAME(Dest));
  if (dest == nullptr) {
    pdf_obj* action = pdf_dict_get(ctx_, annot, PDF_NAME(A));
    if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo))) return false;
    dest = pdf_dict_get(ctx_, action, PDF_NAME(D));
    if (dest == nullptr) return false;
  }
  pdf_obj* target = resolve_dest(dest);
  if (target == nullptr) return true;
  pdf_obj* page = pdf_array_get(ctx_, target, 0);
  const int num = pdf_to_num(ctx_, page);
  if (num <= 0 || static_cast<std::size_t>(num) >= src_.kind.size()) return false;
  return src_.kind[static_cast<std::size_t>(num)] == SourcePages::page && !is_copied_page(num);
}

// ---- Resources ----------------------------------------------------------------------------------

bool PageCopier::collect_stream_names(pdf_obj* ref, std::vector<std::string>& names) {
  if (!pdf_is_stream(ctx_, ref)) return true;
  const int num = pdf_to_num(ctx_, ref);
  fz_buffer* buffer = nullptr;
  volatile bool sure = false;
  fz_var(buffer);
  fz_try(ctx_) {
    buffer = pdf_load_stream_number(ctx_, src_.doc, num);
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx_, buffer, &data);
    sure = scan_names(std::string_view(reinterpret_cast<const char*>(data), size), names);
  }
  fz_always(ctx_) { fz_drop_buffer(ctx_, buffer); }
  fz_catch(ctx_) { sure = false; }  // undecodable content: keep every resource
  return sure;
}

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

pdf_obj* PageCopier::copy_resources(pdf_obj* resources, pdf_obj* contents) {
  pdf_obj* dict = pdf_resolve_indirect(ctx_, resources);
  if (!pdf_is_dict(ctx_, dict) || depth_ >= names_.size()) return copy(resources);
  const std::size_t level = depth_;
  names_[level].clear();
  if (!collect_names(contents, names_[level])) return copy(resources);
  sort_unique(names_[level]);

  // Forms without resources of their own draw with these: what they name counts too.
  pdf_obj* xobjects = pdf_dict_get(ctx_, dict, PDF_NAME(XObject));
  scanned_.clear();
  for (bool grew = true; grew;) {
    grew = false;
    const int count = pdf_dict_len(ctx_, xobjects);
    for (int i = 0; i < count; ++i) {
      pdf_obj* form = pdf_dict_get_val(ctx_, xobjects, i);
      const int num = pdf_to_num(ctx_, form);
      if (!contains(names_[level], pdf_to_name(ctx_, pdf_dict_get_key(ctx_, xobjects, i))) ||
          !pdf_name_eq(ctx_, pdf_dict_get(ctx_, form, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
          pdf_dict_get(ctx_, form, PDF_NAME(Resources)) != nullptr ||
          std::find(scanned_.begin(), scanned_.end(), num) != scanned_.end()) {
        continue;
      }
      scanned_.push_back(num);
      if (!collect_stream_names(form, names_[level])) return copy(resources);
      sort_unique(names_[level]);
      grew = true;
    }
  }

  ++depth_;
  const int count = pdf_dict_len(ctx_, dict);
  pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, count));
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx_, dict, i);
    pdf_obj* value = pdf_dict_get_val(ctx_, dict, i);
    pdf_obj* category = pdf_resolve_indirect(ctx_, value);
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

// ---- Pages --------------------------------------------------------------------------------------

std::expected<void, std::string> PageCopier::append_pages(const std::vector<std::size_t>& indices) {
  const std::vector<std::size_t>* list = &indices;
  fz_try(ctx_) { append_pages_core(*list); }
  fz_catch(ctx_) { return failed(); }
  give_back_objects();
  return {};
}

pdf_obj* PageCopier::dst_catalog() {
  return pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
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
  for (std::size_t i = 0; i < indices.size(); ++i) {
    copy_page(src_.pages[indices[i]], page_nums_[i]);
    pdf_array_push_drop(ctx_, kids, pdf_new_indirect(ctx_, dst_, page_nums_[i], 0));
  }
  pdf_dict_put_int(ctx_, tree, PDF_NAME(Count), pdf_array_len(ctx_, kids));
}

void PageCopier::copy_page(const PageSlot& slot, int page_num) {
  pdf_obj* page = pdf_resolve_indirect(ctx_, slot.page);
  hold(pdf_keep_obj(ctx_, page));
  const int count = pdf_dict_len(ctx_, page);
  pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, count + 4));
  pdf_dict_put(ctx_, out, PDF_NAME(Type), PDF_NAME(Page));
  pdf_dict_put(ctx_, out, PDF_NAME(Parent), pdf_dict_get(ctx_, dst_catalog(), PDF_NAME(Pages)));
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx_, page, i);
    if (!skipped_page_key(ctx_, key))
      pdf_dict_put_drop(ctx_, out, key, copy(pdf_dict_get_val(ctx_, page, i)));
  }
  if (slot.media_box) pdf_dict_put_drop(ctx_, out, PDF_NAME(MediaBox), copy(slot.media_box));
  if (slot.crop_box) pdf_dict_put_drop(ctx_, out, PDF_NAME(CropBox), copy(slot.crop_box));
  if (slot.rotate) pdf_dict_put_drop(ctx_, out, PDF_NAME(Rotate), copy(slot.rotate));
  if (slot.resources) {
    pdf_dict_put_drop(ctx_, out, PDF_NAME(Resources),
                      standalone_ ? copy_resources(slot.resources,
                                              pdf_dict_get(ctx_, page, PDF_NAME(Contents)))
                             : copy(slot.resources));
  }

  pdf_obj* annots = pdf_dict_get(ctx_, page, PDF_NAME(Annots));
  const int annot_count = pdf_array_len(ctx_, annots);
  if (annot_count > 0) {
    pdf_obj* copied = hold(pdf_new_array(ctx_, dst_, annot_count));
    for (int i = 0; i < annot_count; ++i) {
      pdf_obj* annot = pdf_array_get(ctx_, annots, i);
      if (!pdf_is_dict(ctx_, annot) || (standalone_ && links_elsewhere(annot))) continue;
      if (pdf_name_eq(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
          pdf_is_indirect(ctx_, annot)) {
        widgets_.push_back(pdf_to_num(ctx_, annot));
      }
      pdf_obj* annot_copy = copy(annot);  // its /P is the source page, so it becomes this page
      if (!standalone_ && pdf_is_indirect(ctx_, annot)) forgettable_.push_back(pdf_to_num(ctx_, annot));
      if (pdf_is_null(ctx_, annot_copy)) continue;
      pdf_array_push_drop(ctx_, copied, annot_copy);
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
  forget_annotations();
}

// A merge copies each annotation once and never reads it again, and a manual holds tens of
// thousands of links: the source's parsed copies of the annotations just copied are dropped from
// its object cache (MuPDF parses an object again should it be asked for). Only objects that
// nothing else holds, and only between pages, when no borrowed pointer into them is in use.
void PageCopier::forget_annotations() {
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

// ---- Document-level structures ------------------------------------------------------------------

pdf_obj* PageCopier::dst_child_dict(pdf_obj* parent, pdf_obj* key, bool indirect) {
  pdf_obj* child = pdf_dict_get(ctx_, parent, key);
  if (pdf_is_dict(ctx_, child)) return pdf_resolve_indirect(ctx_, child);
  if (!indirect) return pdf_dict_put_dict(ctx_, parent, key, 4);
  pdf_obj* ref = add_object_drop(pdf_new_dict(ctx_, dst_, 4));
  pdf_dict_put_drop(ctx_, parent, key, ref);
  return pdf_resolve_indirect(ctx_, ref);
}

pdf_obj* PageCopier::dst_child_array(pdf_obj* parent, pdf_obj* key) {
  pdf_obj* child = pdf_dict_get(ctx_, parent, key);
  if (pdf_is_array(ctx_, child)) return pdf_resolve_indirect(ctx_, child);
  return pdf_dict_put_array(ctx_, parent, key, 4);
}

std::expected<void, std::string> PageCopier::append_outline(const std::string& title) {
  const char* text = title.c_str();
  fz_try(ctx_) { append_outline_core(text); }
  fz_catch(ctx_) { return failed(); }
  give_back_objects();
  return {};
}

void PageCopier::append_outline_core(const char* title) {
  pdf_obj* root = dst_child_dict(dst_catalog(), PDF_NAME(Outlines), true);
  pdf_dict_put(ctx_, root, PDF_NAME(Type), PDF_NAME(Outlines));
  const int root_num = pdf_to_num(ctx_, pdf_dict_get(ctx_, dst_catalog(), PDF_NAME(Outlines)));

  const int top_num = new_object();
  pdf_obj* top = hold(pdf_new_dict(ctx_, dst_, 8));
  pdf_dict_put_text_string(ctx_, top, PDF_NAME(Title), title);
  pdf_dict_put_drop(ctx_, top, PDF_NAME(Parent), pdf_new_indirect(ctx_, dst_, root_num, 0));
  if (first_page_ > 0) {
    pdf_obj* dest = pdf_dict_put_array(ctx_, top, PDF_NAME(Dest), 2);
    pdf_array_push_drop(ctx_, dest, pdf_new_indirect(ctx_, dst_, first_page_, 0));
    pdf_array_push(ctx_, dest, PDF_NAME(Fit));
  }

  pdf_obj* src_root = pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root),
                                    PDF_NAME(Outlines), nullptr);
  pdf_obj* src_first = pdf_dict_get(ctx_, src_root, PDF_NAME(First));
  long visible = 0;
  if (pdf_is_dict(ctx_, src_first)) {
    ++walk_;
    const int first_num = new_object();
    const OutlineLevel children = copy_outline_items(src_first, first_num, top_num, 0);
    pdf_dict_put_drop(ctx_, top, PDF_NAME(First), pdf_new_indirect(ctx_, dst_, first_num, 0));
    pdf_dict_put_drop(ctx_, top, PDF_NAME(Last), pdf_new_indirect(ctx_, dst_, children.last, 0));
    visible = children.visible;
    pdf_dict_put_int(ctx_, top, PDF_NAME(Count), visible);  // open
  }

  // Chain the new item after the last top-level one.
  pdf_obj* last = pdf_dict_get(ctx_, root, PDF_NAME(Last));
  if (pdf_is_dict(ctx_, last)) {
    pdf_dict_put_drop(ctx_, top, PDF_NAME(Prev), pdf_keep_obj(ctx_, last));
    pdf_dict_put_drop(ctx_, last, PDF_NAME(Next), pdf_new_indirect(ctx_, dst_, top_num, 0));
  } else {
    pdf_dict_put_drop(ctx_, root, PDF_NAME(First), pdf_new_indirect(ctx_, dst_, top_num, 0));
  }
  pdf_dict_put_drop(ctx_, root, PDF_NAME(Last), pdf_new_indirect(ctx_, dst_, top_num, 0));
  pdf_dict_put_int(ctx_, root, PDF_NAME(Count),
                   pdf_dict_get_int(ctx_, root, PDF_NAME(Count)) + 1 + visible);
  pdf_update_object(ctx_, dst_, top_num, top);
  drop_top();
}

// Copies the chain of items that starts at `src_first` into objects starting with `first_num`
// (already created), each with parent `parent_num`.
PageCopier::OutlineLevel PageCopier::copy_outline_items(pdf_obj* src_first, int first_num,
                                                        int parent_num, int depth) {
  OutlineLevel level;
  pdf_obj* item = src_first;
  int num = first_num;
  int prev = 0;
  while (num != 0) {
    const int src_num = pdf_to_num(ctx_, item);
    if (src_num > 0 && static_cast<std::size_t>(src_num) < seen_.size())
      seen_[static_cast<std::size_t>(src_num)] = walk_;

    pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, 8));
    if (pdf_obj* title = pdf_dict_get(ctx_, item, PDF_NAME(Title)))
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Title), copy(title));
    pdf_dict_put_drop(ctx_, out, PDF_NAME(Parent), pdf_new_indirect(ctx_, dst_, parent_num, 0));
    if (prev != 0) pdf_dict_put_drop(ctx_, out, PDF_NAME(Prev), pdf_new_indirect(ctx_, dst_, prev, 0));
    if (pdf_obj* dest = pdf_dict_get(ctx_, item, PDF_NAME(Dest))) {
      if (pdf_obj* target = resolve_dest(dest))
        pdf_dict_put_drop(ctx_, out, PDF_NAME(Dest), copy(target));
    }
    static pdf_obj* const plain_keys[] = {PDF_NAME(A), PDF_NAME(C), PDF_NAME(F)};
    for (pdf_obj* key : plain_keys) {
      if (pdf_obj* value = pdf_dict_get(ctx_, item, key))
        pdf_dict_put_drop(ctx_, out, key, copy(value));
    }

    long contribution = 1;
    pdf_obj* child = pdf_dict_get(ctx_, item, PDF_NAME(First));
    if (pdf_is_dict(ctx_, child) && depth < k_max_outline_depth) {
      const int child_num = new_object();
      const OutlineLevel children = copy_outline_items(child, child_num, num, depth + 1);
      pdf_dict_put_drop(ctx_, out, PDF_NAME(First), pdf_new_indirect(ctx_, dst_, child_num, 0));
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Last), pdf_new_indirect(ctx_, dst_, children.last, 0));
      const bool open = pdf_dict_get_int(ctx_, item, PDF_NAME(Count)) > 0;
      pdf_dict_put_int(ctx_, out, PDF_NAME(Count), open ? children.visible : -children.visible);
      if (open) contribution += children.visible;
    }
    level.visible += contribution;

    // The next sibling gets its number now, unless the chain loops back.
    pdf_obj* next = pdf_dict_get(ctx_, item, PDF_NAME(Next));
    const int next_src = pdf_to_num(ctx_, next);
    const bool looped = next_src > 0 && static_cast<std::size_t>(next_src) < seen_.size() &&
                        seen_[static_cast<std::size_t>(next_src)] == walk_;
    int next_num = 0;
    if (pdf_is_dict(ctx_, next) && !looped) {
      next_num = new_object();
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Next), pdf_new_indirect(ctx_, dst_, next_num, 0));
    }
    pdf_update_object(ctx_, dst_, num, out);
    drop_top();
    level.last = num;
    prev = num;
    num = next_num;
    item = next;
  }
  return level;
}

std::expected<PageCopier::FormFound, std::string> PageCopier::append_form(
    Fields which, std::set<std::string>& taken_names) {
  std::set<std::string>* taken = &taken_names;
  FormFound found;
  FormFound* out = &found;
  fz_try(ctx_) { append_form_core(which, *taken, *out); }
  fz_catch(ctx_) { return failed(); }
  give_back_objects();
  return found;
}

std::expected<void, std::string> set_need_appearances(fz_context* ctx, pdf_document* doc) {
  fz_try(ctx) {
    pdf_obj* form = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                                  nullptr);
    if (pdf_is_dict(ctx, form)) pdf_dict_puts_drop(ctx, form, "NeedAppearances", PDF_TRUE);
  }
  fz_catch(ctx) { return std::unexpected(std::string(fz_caught_message(ctx))); }
  return {};
}

void PageCopier::append_form_core(Fields which, std::set<std::string>& taken_names,
                                  FormFound& found) {
  pdf_obj* src_form = pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root),
                                    PDF_NAME(AcroForm), nullptr);
  if (!pdf_is_dict(ctx_, src_form)) return;

  // The top-level fields to copy, as source object numbers.
  scanned_.clear();
  ++walk_;
  if (which == Fields::all) {
    pdf_obj* fields = pdf_dict_get(ctx_, src_form, PDF_NAME(Fields));
    const int count = pdf_array_len(ctx_, fields);
    for (int i = 0; i < count; ++i) {
      const int num = pdf_to_num(ctx_, pdf_array_get(ctx_, fields, i));
      if (num > 0 && static_cast<std::size_t>(num) < seen_.size() &&
          seen_[static_cast<std::size_t>(num)] != walk_) {
        seen_[static_cast<std::size_t>(num)] = walk_;
        scanned_.push_back(num);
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
        scanned_.push_back(top);
      }
    }
  }
  if (scanned_.empty()) return;
  found.fields = true;
  found.need_appearances = pdf_to_bool(ctx_, pdf_dict_gets(ctx_, src_form, "NeedAppearances"));

  pdf_obj* form = dst_child_dict(dst_catalog(), PDF_NAME(AcroForm), true);
  pdf_obj* fields = dst_child_array(form, PDF_NAME(Fields));
  for (const int num : scanned_) {
    pdf_obj* src_field = hold(pdf_new_indirect(ctx_, src_.doc, num, 0));
    pdf_obj* field = copy(src_field);
    drop_top();
    if (pdf_is_null(ctx_, field)) continue;
    pdf_obj* copied = pdf_resolve_indirect(ctx_, field);
    if (pdf_obj* name = pdf_dict_get(ctx_, copied, PDF_NAME(T))) {
      const char* original = pdf_to_text_string(ctx_, name);
      const std::string& unique = unique_name(taken_names, renamed_, original, scratch_);
      if (unique != original) pdf_dict_put_text_string(ctx_, copied, PDF_NAME(T), unique.c_str());
    }
    pdf_array_push_drop(ctx_, fields, field);
  }
  for (const auto& entry : renamed_) taken_names.insert(entry.second);
  renamed_.clear();

  // Default resources: what the form already has wins over an entry of the same name.
  pdf_obj* src_resources = pdf_dict_get(ctx_, src_form, PDF_NAME(DR));
  const int categories = pdf_dict_len(ctx_, src_resources);
  if (categories > 0) {
    pdf_obj* resources = dst_child_dict(form, PDF_NAME(DR), false);
    for (int i = 0; i < categories; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx_, src_resources, i);
      pdf_obj* value = pdf_dict_get_val(ctx_, src_resources, i);
      if (!pdf_is_dict(ctx_, value)) {
        if (pdf_dict_get(ctx_, resources, key) == nullptr)
          pdf_dict_put_drop(ctx_, resources, key, copy(value));
        continue;
      }
      pdf_obj* category = dst_child_dict(resources, key, false);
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

std::expected<void, std::string> PageCopier::append_optional_content() {
  fz_try(ctx_) { append_optional_content_core(); }
  fz_catch(ctx_) { return failed(); }
  give_back_objects();
  return {};
}

void PageCopier::append_optional_content_core() {
  pdf_obj* src_oc = pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root),
                                  PDF_NAME(OCProperties), nullptr);
  pdf_obj* src_groups = pdf_dict_get(ctx_, src_oc, PDF_NAME(OCGs));
  const int group_count = pdf_array_len(ctx_, src_groups);
  if (group_count == 0) return;

  pdf_obj* oc = dst_child_dict(dst_catalog(), PDF_NAME(OCProperties), true);
  pdf_obj* groups = dst_child_array(oc, PDF_NAME(OCGs));
  pdf_obj* config = dst_child_dict(oc, PDF_NAME(D), false);
  for (int i = 0; i < group_count; ++i) {
    pdf_obj* group = copy(pdf_array_get(ctx_, src_groups, i));
    if (pdf_is_null(ctx_, group)) continue;
    pdf_array_push_drop(ctx_, groups, group);
  }

  // The destination keeps the default base state ON and lists every group that starts hidden.
  pdf_obj* src_config = pdf_dict_get(ctx_, src_oc, PDF_NAME(D));
  pdf_obj* off = dst_child_array(config, PDF_NAME(OFF));
  if (pdf_name_eq(ctx_, pdf_dict_get(ctx_, src_config, PDF_NAME(BaseState)), PDF_NAME(OFF))) {
    pdf_obj* on = pdf_dict_get(ctx_, src_config, PDF_NAME(ON));
    for (int i = 0; i < group_count; ++i) {
      pdf_obj* group = pdf_array_get(ctx_, src_groups, i);
      if (pdf_array_find(ctx_, on, group) < 0) pdf_array_push_drop(ctx_, off, copy(group));
    }
  } else {
    pdf_obj* src_off = pdf_dict_get(ctx_, src_config, PDF_NAME(OFF));
    const int count = pdf_array_len(ctx_, src_off);
    for (int i = 0; i < count; ++i) pdf_array_push_drop(ctx_, off, copy(pdf_array_get(ctx_, src_off, i)));
  }
  static pdf_obj* const lists[] = {PDF_NAME(Order), PDF_NAME(RBGroups)};
  for (pdf_obj* key : lists) {
    pdf_obj* src_list = pdf_dict_get(ctx_, src_config, key);
    const int count = pdf_array_len(ctx_, src_list);
    if (count == 0) continue;
    pdf_obj* list = dst_child_array(config, key);
    for (int i = 0; i < count; ++i) pdf_array_push_drop(ctx_, list, copy(pdf_array_get(ctx_, src_list, i)));
  }
}

std::expected<void, std::string> PageCopier::copy_info() {
  fz_try(ctx_) { copy_info_core(); }
  fz_catch(ctx_) { return failed(); }
  give_back_objects();
  return {};
}

void PageCopier::copy_info_core() {
  pdf_obj* info = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Info));
  if (!pdf_is_dict(ctx_, info)) return;
  pdf_obj* copied = copy(info);
  if (!pdf_is_indirect(ctx_, copied)) {
    copied = add_object_drop(copied);
  }
  pdf_dict_put_drop(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Info), copied);
}

}  // namespace orvane::pdfcopy
