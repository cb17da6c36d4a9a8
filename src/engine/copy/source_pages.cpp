#include "engine/copy/source_pages.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/mupdf/object_stream_reader.h"

namespace orvane::pdfcopy {
namespace {

struct Inherited {
  pdf_obj* media_box = nullptr;
  pdf_obj* crop_box = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* rotate = nullptr;
  PageSlot::Holders holders;
};

// What `node` gives the pages under it: each attribute it holds replaces the one from above.
Inherited inherit(fz_context* ctx, pdf_obj* node, Inherited from) {
  struct Attribute {
    pdf_obj* key;
    pdf_obj* Inherited::*value;
    int PageSlot::Holders::*holder;
  };
  static const Attribute attributes[] = {
      {PDF_NAME(MediaBox), &Inherited::media_box, &PageSlot::Holders::media_box},
      {PDF_NAME(CropBox), &Inherited::crop_box, &PageSlot::Holders::crop_box},
      {PDF_NAME(Resources), &Inherited::resources, &PageSlot::Holders::resources},
      {PDF_NAME(Rotate), &Inherited::rotate, &PageSlot::Holders::rotate},
  };
  const int num = pdf_to_num(ctx, node);
  for (const Attribute& attribute : attributes) {
    if (pdf_obj* v = pdf_dict_get(ctx, node, attribute.key)) {
      from.*attribute.value = v;
      from.holders.*attribute.holder = num;
    }
  }
  return from;
}

// Returns false only for a tree node met a second time. A page listed twice is accepted and gets
// two slots. Objects without a usable number cannot be recorded and pass as new.
bool mark_kind(SourcePages& source, pdf_obj* ref, SourcePages::Kind kind) {
  const int num = pdf_to_num(source.ctx, ref);
  if (num <= 0 || static_cast<std::size_t>(num) >= source.kind.size()) return true;
  if (kind == SourcePages::tree && source.kind[static_cast<std::size_t>(num)] == SourcePages::tree)
    return false;  // seen before: a cycle or a node listed twice
  source.kind[static_cast<std::size_t>(num)] = kind;
  return true;
}

// Takes one reference per distinct object, however many pages inherit it, which matches the single
// drop per entry in the destructor. Null passes through.
pdf_obj* keep_once(SourcePages& source, pdf_obj* obj) {
  if (obj != nullptr && source.kept.insert(obj).second) pdf_keep_obj(source.ctx, obj);
  return obj;
}

// Loads `obj` ahead of MuPDF when the source reads its tree objects one by one; returns it.
pdf_obj* preload(SourcePages& source, pdf_obj* obj) {
  if (source.stream_reader != nullptr) source.stream_reader->load(obj);
  return obj;
}

enum class TreeFault { none, missing, empty, too_deep, too_many_pages };

// Adds the page `page`, with the attributes `own` it carries or inherits. May throw MuPDF errors.
TreeFault add_page(SourcePages& source, pdf_obj* page, const Inherited& own,
                   std::size_t max_pages) {
  if (source.pages.size() + source.counted >= max_pages) return TreeFault::too_many_pages;
  mark_kind(source, page, SourcePages::page);
  if (source.on_page) source.on_page(page, own.resources);
  if (source.count_only) {
    ++source.counted;
  } else {
    PageSlot slot;
    slot.page = keep_once(source, page);
    slot.media_box = keep_once(source, own.media_box);
    slot.crop_box = keep_once(source, own.crop_box);
    slot.resources = keep_once(source, own.resources);
    slot.rotate = keep_once(source, own.rotate);
    slot.holders = own.holders;
    source.pages.push_back(slot);
  }
  // A page's own object (all its links, say) is not needed again by a reader of the tree.
  if (source.stream_reader != nullptr) source.stream_reader->forget(page);
  return TreeFault::none;
}

// May throw MuPDF errors.
TreeFault walk_tree(SourcePages& source, pdf_obj* node, Inherited inherited, int depth,
                    std::size_t max_pages) {
  fz_context* ctx = source.ctx;
  pdf_obj* kids = preload(source, pdf_dict_get(ctx, node, PDF_NAME(Kids)));
  const int count = pdf_array_len(ctx, kids);
  for (int i = 0; i < count; ++i) {
    pdf_obj* kid = preload(source, pdf_array_get(ctx, kids, i));
    if (!pdf_is_dict(ctx, kid)) continue;
    pdf_obj* type = preload(source, pdf_dict_get(ctx, kid, PDF_NAME(Type)));
    const bool is_node =
        pdf_name_eq(ctx, type, PDF_NAME(Pages)) ||
        (!pdf_name_eq(ctx, type, PDF_NAME(Page)) &&
         pdf_is_array(ctx, preload(source, pdf_dict_get(ctx, kid, PDF_NAME(Kids)))));
    const Inherited own = inherit(ctx, kid, inherited);
    if (is_node) {
      if (!mark_kind(source, kid, SourcePages::tree)) continue;
      if (depth + 1 >= limits::k_max_page_tree_depth) return TreeFault::too_deep;
      if (const TreeFault fault = walk_tree(source, kid, own, depth + 1, max_pages);
          fault != TreeFault::none) {
        return fault;
      }
      continue;
    }
    if (const TreeFault fault = add_page(source, kid, own, max_pages); fault != TreeFault::none)
      return fault;
  }
  return TreeFault::none;
}

// The category dictionaries of a page's resources that pruning can shorten, those of the
// categories that content names (resolved, so a dictionary that pages share is one object),
// sorted. A resource dictionary that pages share for its procedure sets alone has nothing to prune.
void prunable_parts(fz_context* ctx, pdf_obj* resources, std::vector<pdf_obj*>& parts) {
  parts.clear();
  pdf_obj* dict = pdf_resolve_indirect(ctx, resources);
  if (!pdf_is_dict(ctx, dict)) return;
  const int count = pdf_dict_len(ctx, dict);
  for (int i = 0; i < count; ++i) {
    pdf_obj* category = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, dict, i));
    if (pdf_is_dict(ctx, category) && prunable_category(ctx, pdf_dict_get_key(ctx, dict, i)))
      parts.push_back(category);
  }
  // The order is by address and serves only to remove duplicates: a page that uses one dictionary
  // under two categories must count as one user.
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
}

// Counts the users of each dictionary first, then marks the pages, as the first page cannot know
// of later ones. If pages 1 and 2 use one font dictionary and page 3 its own, the counts are 2 and
// 1, and the marks are true, true, false.
void find_shared_resources_core(SourcePages& source) {
  fz_context* ctx = source.ctx;
  std::unordered_map<pdf_obj*, std::size_t> users;  // category dictionary -> pages using it
  std::vector<pdf_obj*> parts;
  for (const PageSlot& slot : source.pages) {
    prunable_parts(ctx, slot.resources, parts);
    for (pdf_obj* part : parts) ++users[part];
  }
  source.shares_resources.assign(source.pages.size(), false);
  for (std::size_t i = 0; i < source.pages.size(); ++i) {
    prunable_parts(ctx, source.pages[i].resources, parts);
    for (pdf_obj* part : parts) {
      if (users[part] > 1) source.shares_resources[i] = true;
    }
  }
}

TreeFault walk_from_root(SourcePages& source) {
  fz_context* ctx = source.ctx;
  source.kind.assign(static_cast<std::size_t>(pdf_xref_len(ctx, source.doc)), SourcePages::other);
  pdf_obj* catalog =
      preload(source, pdf_dict_get(ctx, pdf_trailer(ctx, source.doc), PDF_NAME(Root)));
  pdf_obj* root = preload(source, pdf_dict_get(ctx, catalog, PDF_NAME(Pages)));
  if (!pdf_is_dict(ctx, root)) return TreeFault::missing;
  const std::uint64_t max_pages =
      std::max<std::uint64_t>(source.file_size / limits::k_min_bytes_per_page, 1);
  const auto page_bound =
      static_cast<std::size_t>(std::min<std::uint64_t>(max_pages, SIZE_MAX / 2));
  mark_kind(source, catalog, SourcePages::tree);
  // A catalog whose /Pages names a page instead of the root of the tree: the tree is the topmost
  // node above that page (as qpdf and poppler correct it), or the page alone when it has no parent.
  if (pdf_name_eq(ctx, preload(source, pdf_dict_get(ctx, root, PDF_NAME(Type))), PDF_NAME(Page))) {
    pdf_obj* top = nullptr;
    pdf_obj* up = preload(source, pdf_dict_get(ctx, root, PDF_NAME(Parent)));
    for (int depth = 0; pdf_is_dict(ctx, up) && depth < limits::k_max_page_tree_depth; ++depth) {
      if (pdf_is_array(ctx, preload(source, pdf_dict_get(ctx, up, PDF_NAME(Kids))))) top = up;
      up = preload(source, pdf_dict_get(ctx, up, PDF_NAME(Parent)));
    }
    if (top == nullptr) return add_page(source, root, inherit(ctx, root, {}), page_bound);
    root = top;
  }
  mark_kind(source, root, SourcePages::tree);
  const TreeFault fault = walk_tree(source, root, inherit(ctx, root, {}), 0, page_bound);
  if (fault == TreeFault::none && source.pages.empty() && source.counted == 0)
    return TreeFault::empty;
  return fault;
}

TreeFault read_page_tree_core(SourcePages& source) {
  const TreeFault fault = walk_from_root(source);
  if ((fault != TreeFault::missing && fault != TreeFault::empty) || source.doc->crypt != nullptr ||
      source.doc->repair_attempted) {
    return fault;
  }
  // Cross-reference sections that loop or point at nothing can hide the page tree, or every page
  // in it: MuPDF rebuilds the table by scanning the file, once. (Never for an encrypted file, whose
  // tree a missing password hides.)
  pdf_repair_xref(source.ctx, source.doc);
  const TreeFault repaired = walk_from_root(source);
  return repaired == TreeFault::missing ? fault : repaired;
}

}  // namespace

// Both the search for shared resources and copy_resources ask this, so a page is marked for
// pruning only over categories that pruning really shortens.
bool prunable_category(fz_context* ctx, pdf_obj* key) {
  static pdf_obj* const categories[] = {
      PDF_NAME(XObject), PDF_NAME(Font),    PDF_NAME(ExtGState), PDF_NAME(ColorSpace),
      PDF_NAME(Pattern), PDF_NAME(Shading), PDF_NAME(Properties)};
  for (pdf_obj* name : categories) {
    if (pdf_name_eq(ctx, key, name)) return true;
  }
  return false;
}

SourcePages::~SourcePages() {
  for (pdf_obj* obj : kept) pdf_drop_obj(ctx, obj);
}

std::expected<void, Error> read_page_tree(SourcePages& source) {
  TreeFault fault = TreeFault::none;
  if (auto read = mupdf::guarded(source.ctx, [&] { fault = read_page_tree_core(source); }); !read)
    return error_of(read.error().code == FZ_ERROR_MEMORY ? ErrorKind::internal : ErrorKind::damaged,
                    std::move(read.error().message));
  switch (fault) {
    case TreeFault::none:
      return {};
    case TreeFault::missing:
      return error_of(ErrorKind::damaged, "cannot find page tree");
    case TreeFault::empty:
      return error_of(ErrorKind::damaged, "the page tree holds no pages");
    case TreeFault::too_deep:
      return error_of(ErrorKind::limit, "the page tree nests more than " +
                                            std::to_string(limits::k_max_page_tree_depth) +
                                            " levels deep");
    case TreeFault::too_many_pages:
      break;
  }
  return error_of(ErrorKind::limit, "the page tree lists more pages than a file of " +
                                        std::to_string(source.file_size) +
                                        " bytes can hold (one per " +
                                        std::to_string(limits::k_min_bytes_per_page) + " bytes)");
}

// Needs the slots from read_page_tree. append_pages_core takes an index beyond shares_resources as
// not shared, so such a page keeps its resources whole.
std::expected<void, std::string> find_shared_resources(SourcePages& source) {
  return mupdf::guarded(source.ctx, [&] { find_shared_resources_core(source); });
}

namespace {

enum Attribute : std::uint8_t { k_media_box = 1, k_crop_box = 2, k_resources = 4, k_rotate = 8 };

// Whether an attribute the page has can be found again: its holder is an object of its own.
bool held(const pdf_obj* value, int holder) {
  return value == nullptr || holder > 0;
}

// `refs`: one reference per page object, however often the tree lists it.
void adopt_page_tree_core(SourcePages& target, const PageTreeLayout& layout,
                          std::unordered_map<int, pdf_obj*>& refs) {
  target.pages.assign(layout.pages.size(), PageSlot{});
  for (std::size_t i = 0; i < layout.pages.size(); ++i) {
    pdf_obj*& ref = refs[layout.pages[i]];
    if (ref == nullptr) {
      ref = pdf_new_indirect(target.ctx, target.doc, layout.pages[i], 0);
      target.kept.insert(ref);
    }
    target.pages[i].page = ref;
    target.pages[i].holders = layout.holders[i];
  }
}

// The value of `key` in the dictionary `holder`, kept by `target`; throws when there is none.
pdf_obj* held_value(SourcePages& target, int holder, pdf_obj* key) {
  fz_context* ctx = target.ctx;
  pdf_obj* dict = pdf_load_object(ctx, target.doc, holder);
  pdf_obj* value = pdf_dict_get(ctx, dict, key);
  keep_once(target, value);
  pdf_drop_obj(ctx, dict);
  if (value == nullptr)
    fz_throw(ctx, FZ_ERROR_GENERIC, "object %d lacks /%s: the file has changed", holder,
             pdf_to_name(ctx, key));
  return value;
}

}  // namespace

std::optional<PageTreeLayout> describe_page_tree(const SourcePages& source) {
  if (source.doc->repair_attempted || source.shares_resources.size() != source.pages.size())
    return std::nullopt;
  PageTreeLayout layout;
  layout.pages.reserve(source.pages.size());
  layout.holders.reserve(source.pages.size());
  layout.present.reserve(source.pages.size());
  for (const PageSlot& slot : source.pages) {
    const int num = pdf_to_num(source.ctx, slot.page);
    const PageSlot::Holders& holders = slot.holders;
    if (num <= 0 || !held(slot.media_box, holders.media_box) ||
        !held(slot.crop_box, holders.crop_box) || !held(slot.resources, holders.resources) ||
        !held(slot.rotate, holders.rotate)) {
      return std::nullopt;
    }
    layout.pages.push_back(num);
    layout.holders.push_back(holders);
    layout.present.push_back(static_cast<std::uint8_t>(
        (slot.media_box ? k_media_box : 0) | (slot.crop_box ? k_crop_box : 0) |
        (slot.resources ? k_resources : 0) | (slot.rotate ? k_rotate : 0)));
  }
  layout.kind = source.kind;
  layout.shares_resources = source.shares_resources;
  return layout;
}

std::expected<void, std::string> adopt_page_tree(SourcePages& target,
                                                 const PageTreeLayout& layout) {
  int objects = 0;
  if (auto read =
          mupdf::guarded(target.ctx, [&] { objects = pdf_xref_len(target.ctx, target.doc); });
      !read) {
    return read;
  }
  if (static_cast<std::size_t>(objects) != layout.kind.size())
    return std::unexpected(std::string("the file has changed"));
  std::unordered_map<int, pdf_obj*> refs;
  refs.reserve(layout.pages.size());
  if (auto done = mupdf::guarded(target.ctx, [&] { adopt_page_tree_core(target, layout, refs); });
      !done) {
    return done;
  }
  target.kind = layout.kind;
  target.shares_resources = layout.shares_resources;
  return {};
}

std::expected<void, std::string> load_page_attributes(SourcePages& target,
                                                      const PageTreeLayout& layout,
                                                      std::size_t index) {
  PageSlot& slot = target.pages[index];
  const std::uint8_t present = layout.present[index];
  const auto wanted = [&](std::uint8_t bit, const pdf_obj* value) {
    return (present & bit) != 0 && value == nullptr;
  };
  if (!wanted(k_media_box, slot.media_box) && !wanted(k_crop_box, slot.crop_box) &&
      !wanted(k_resources, slot.resources) && !wanted(k_rotate, slot.rotate)) {
    return {};
  }
  return mupdf::guarded(target.ctx, [&] {
    const PageSlot::Holders& holders = slot.holders;
    if (wanted(k_media_box, slot.media_box))
      slot.media_box = held_value(target, holders.media_box, PDF_NAME(MediaBox));
    if (wanted(k_crop_box, slot.crop_box))
      slot.crop_box = held_value(target, holders.crop_box, PDF_NAME(CropBox));
    if (wanted(k_resources, slot.resources))
      slot.resources = held_value(target, holders.resources, PDF_NAME(Resources));
    if (wanted(k_rotate, slot.rotate))
      slot.rotate = held_value(target, holders.rotate, PDF_NAME(Rotate));
  });
}

}  // namespace orvane::pdfcopy
