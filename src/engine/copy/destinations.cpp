// Link and bookmark destinations, and the source's named-destination table.
#include <algorithm>

#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {
namespace {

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

}  // namespace

// The explicit destination (an array) that `dest` stands for: named destinations are looked up,
// a dictionary gives its D entry. Borrowed; null when there is none.
pdf_obj* PageCopier::resolve_dest(pdf_obj* dest) {
  pdf_obj* value = pdf_resolve_indirect(ctx_, preload(dest));
  if (pdf_is_name(ctx_, value) || pdf_is_string(ctx_, value))
    value = preload(lookup_named_dest(value));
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
  if (!name_key(ctx_, name, dest_key_)) return nullptr;
  const NamedDest* found = find_named_dest(dest_key_, std::hash<std::string_view>()(dest_key_));
  return found == nullptr || found->value == nullptr ? nullptr : found->value;
}

// The slot of `key` (whose hash is `hash`), or the empty slot where it would go; null while the
// table is empty.
PageCopier::NamedDest* PageCopier::find_named_dest(std::string_view key, std::size_t hash) {
  if (named_dests_.empty()) return nullptr;
  const std::size_t mask = named_dests_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    NamedDest& slot = named_dests_[at];
    if (slot.value == nullptr ||
        (slot.hash == static_cast<std::uint32_t>(hash) &&
         std::string_view(named_dest_keys_).substr(slot.at, slot.size) == key))
      return &slot;
  }
}

// Adds `key` with `value` (kept) unless the key is there already: the first entry wins.
void PageCopier::add_named_dest(std::string_view key, pdf_obj* value) {
  if (value == nullptr || named_dest_keys_.size() + key.size() > UINT32_MAX) return;
  if ((named_dest_count_ + 1) * 4 > named_dests_.size() * 3) {
    std::vector<NamedDest> old(std::max<std::size_t>(named_dests_.size() * 2, 1024));
    old.swap(named_dests_);
    const std::size_t mask = named_dests_.size() - 1;
    for (const NamedDest& entry : old) {
      if (entry.value == nullptr) continue;
      std::size_t at = entry.hash & mask;
      while (named_dests_[at].value != nullptr) at = (at + 1) & mask;
      named_dests_[at] = entry;
    }
  }
  const std::size_t hash = std::hash<std::string_view>()(key);
  NamedDest* slot = find_named_dest(key, hash);
  if (slot->value != nullptr) return;
  slot->hash = static_cast<std::uint32_t>(hash);
  slot->at = static_cast<std::uint32_t>(named_dest_keys_.size());
  slot->size = static_cast<std::uint32_t>(key.size());
  named_dest_keys_.append(key);
  slot->value = pdf_keep_obj(ctx_, value);
  ++named_dest_count_;
}

// Adds the entries of the name-tree node `node` and its descendants to named_dests_; the first
// entry of a key wins.
void PageCopier::read_dest_tree(pdf_obj* node, int depth) {
  if (!pdf_is_dict(ctx_, preload(node)) || depth > k_max_name_tree_depth) return;
  if (const int num = pdf_to_num(ctx_, node); num > 0 && !dest_tree_nodes_.insert(num).second)
    return;  // a cycle or a node listed twice
  pdf_obj* names = pdf_dict_get(ctx_, node, PDF_NAME(Names));
  const int count = pdf_array_len(ctx_, names);
  for (int i = 0; i + 1 < count; i += 2) {
    if (!name_key(ctx_, pdf_array_get(ctx_, names, i), dest_key_)) continue;
    add_named_dest(dest_key_, pdf_array_get(ctx_, names, i + 1));
  }
  pdf_obj* kids = pdf_dict_get(ctx_, node, PDF_NAME(Kids));
  const int kid_count = pdf_array_len(ctx_, kids);
  for (int i = 0; i < kid_count; ++i) read_dest_tree(pdf_array_get(ctx_, kids, i), depth + 1);
}

// A link that goes to a page of this document that is not copied, or to a named destination
// that does not exist.
bool PageCopier::links_elsewhere(pdf_obj* annot) {
  if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
    return false;
  pdf_obj* dest = pdf_dict_get(ctx_, annot, PDF_NAME(Dest));
  if (dest == nullptr) {
    pdf_obj* action = pdf_dict_get(ctx_, annot, PDF_NAME(A));
    if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo))) return false;
    dest = pdf_dict_get(ctx_, action, PDF_NAME(D));
    if (dest == nullptr) return false;
  }
  if (dest_targets_ != nullptr) {
    pdf_obj* name = pdf_resolve_indirect(ctx_, dest);
    if (name_key(ctx_, name, dest_key_)) {
      const auto found = dest_targets_->find(dest_key_);
      return found == dest_targets_->end() || found->second < 0 || leads_elsewhere(found->second);
    }
  }
  pdf_obj* target = resolve_dest(dest);
  if (target == nullptr) return true;
  return leads_elsewhere(pdf_to_num(ctx_, pdf_array_get(ctx_, target, 0)));
}

// Whether the object `page` is a page of the source that is not copied.
bool PageCopier::leads_elsewhere(int page) {
  if (page <= 0 || static_cast<std::size_t>(page) >= src_.kind.size()) return false;
  return src_.kind[static_cast<std::size_t>(page)] == SourcePages::page && !is_copied_page(page);
}

void PageCopier::dest_targets_core(DestTargets& targets) {
  if (!named_dests_read_) {
    named_dests_read_ = true;
    dest_tree_nodes_.clear();
    pdf_obj* catalog = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root));
    read_dest_tree(pdf_dict_getl(ctx_, catalog, PDF_NAME(Names), PDF_NAME(Dests), nullptr), 0);
  }
  targets.reserve(named_dest_count_);
  for (const NamedDest& entry : named_dests_) {
    if (entry.value == nullptr) continue;
    // As resolve_dest finds it.
    pdf_obj* value = entry.value;
    if (pdf_is_dict(ctx_, value)) value = pdf_dict_get(ctx_, value, PDF_NAME(D));
    targets.emplace(
        named_dest_keys_.substr(entry.at, entry.size),
        pdf_is_array(ctx_, value) ? pdf_to_num(ctx_, pdf_array_get(ctx_, value, 0)) : -1);
  }
}

std::optional<PageCopier::DestTargets> PageCopier::dest_targets() {
  bool old_form = false;
  DestTargets targets;
  if (auto done = mupdf::guarded(
          ctx_,
          [&] {
            pdf_obj* catalog = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root));
            old_form = pdf_dict_get(ctx_, catalog, PDF_NAME(Dests)) != nullptr;
            if (!old_form) dest_targets_core(targets);
          });
      !done || old_form) {
    return std::nullopt;
  }
  return targets;
}

}  // namespace orvane::pdfcopy
