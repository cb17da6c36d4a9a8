// Bookmarks: the source's outline under one new top-level item.
#include "engine/copy/page_copier.h"

namespace orvane::pdfcopy {
namespace {

// Bounds the recursion in copy_outline_items. Source items at depths 0 to 64 are copied; an item
// at depth 64 is written without First, Last and Count, so its children are left out. The bound
// also ends a First link that leads back to an ancestor, because the check on seen_ looks at Next
// links only.
constexpr int k_max_outline_depth = 64;

}  // namespace

std::expected<void, std::string> PageCopier::append_outline(const std::string& title) {
  const char* text = title.c_str();
  // A MuPDF error inside the core comes back here as a message, and failed() drops whatever held_
  // still owns. Object numbers left over are given back only on success.
  if (auto done = mupdf::guarded(ctx_, [&] { append_outline_core(text); }); !done)
    return failed(std::move(done.error()));
  give_back_objects();
  return {};
}

void PageCopier::append_outline_core(const char* title) {
  pdf_obj* root = dst_child_dict(dst_catalog(), PDF_NAME(Outlines), Stored::indirect);
  pdf_dict_put(ctx_, root, PDF_NAME(Type), PDF_NAME(Outlines));
  // Read from the catalog's entry because `root` is already resolved, and a resolved dictionary no
  // longer tells its object number.
  const int root_num = pdf_to_num(ctx_, pdf_dict_get(ctx_, dst_catalog(), PDF_NAME(Outlines)));

  // The number is taken before the children are copied, since each of them needs it as Parent. The
  // dictionary is stored under it only at the end.
  const int top_num = new_object();
  pdf_obj* top = hold(pdf_new_dict(ctx_, dst_, 8));
  pdf_dict_put_text_string(ctx_, top, PDF_NAME(Title), title);
  pdf_dict_put_drop(ctx_, top, PDF_NAME(Parent), pdf_new_indirect(ctx_, dst_, root_num, 0));
  // first_page_ stays 0 until append_pages has run for this destination, so the pages must be
  // appended first for the bookmark to open anything.
  if (first_page_ > 0) {
    pdf_obj* dest = pdf_dict_put_array(ctx_, top, PDF_NAME(Dest), 2);
    pdf_array_push_drop(ctx_, dest, pdf_new_indirect(ctx_, dst_, first_page_, 0));
    pdf_array_push(ctx_, dest, PDF_NAME(Fit));
  }

  pdf_obj* src_root =
      pdf_dict_getl(ctx_, pdf_trailer(ctx_, src_.doc), PDF_NAME(Root), PDF_NAME(Outlines), nullptr);
  pdf_obj* src_first = pdf_dict_get(ctx_, src_root, PDF_NAME(First));
  long visible = 0;
  // Without an outline in the source the lookups give null, and the new item is written alone,
  // with `visible` at 0.
  if (pdf_is_dict(ctx_, src_first)) {
    // A new walk number makes every earlier mark in seen_ stale without clearing the array.
    ++walk_;
    const int first_num = new_object();
    const OutlineLevel children = copy_outline_items(src_first, first_num, top_num, 0);
    pdf_dict_put_drop(ctx_, top, PDF_NAME(First), pdf_new_indirect(ctx_, dst_, first_num, 0));
    pdf_dict_put_drop(ctx_, top, PDF_NAME(Last), pdf_new_indirect(ctx_, dst_, children.last, 0));
    visible = children.visible;
    // A positive Count means open. Two source items, the first open with 3 leaf children, give
    // visible = (1 + 3) + 1 = 5; the root's Count then grows by 6, the new item included.
    pdf_dict_put_int(ctx_, top, PDF_NAME(Count), visible);  // open
  }

  // Chain the new item after the last top-level one.
  pdf_obj* last = pdf_dict_get(ctx_, root, PDF_NAME(Last));
  if (pdf_is_dict(ctx_, last)) {
    // pdf_dict_put_drop uses up a reference, and `last` is only borrowed from `root`, so it needs
    // one of its own.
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
  // `num` is the already created object for `item`; 0 marks the end of the chain. At least one
  // item is therefore written, and level.last is a real number on return.
  while (num != 0) {
    const int src_num = pdf_to_num(ctx_, item);
    // Marks the item as met in this walk. A direct object has number 0 and cannot be marked.
    if (src_num > 0 && static_cast<std::size_t>(src_num) < seen_.size())
      seen_[static_cast<std::size_t>(src_num)] = walk_;

    pdf_obj* out = hold(pdf_new_dict(ctx_, dst_, 8));
    if (pdf_obj* title = pdf_dict_get(ctx_, item, PDF_NAME(Title)))
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Title), copy(title));
    pdf_dict_put_drop(ctx_, out, PDF_NAME(Parent), pdf_new_indirect(ctx_, dst_, parent_num, 0));
    if (prev != 0)
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Prev), pdf_new_indirect(ctx_, dst_, prev, 0));
    if (pdf_obj* dest = pdf_dict_get(ctx_, item, PDF_NAME(Dest))) {
      // When the destination resolves to nothing, the item keeps its title and place but gets no
      // Dest.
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
      // `out` stays in held_ during the recursion. That works because each call drops exactly what
      // it held, so `out` is on top again afterwards.
      const OutlineLevel children = copy_outline_items(child, child_num, num, depth + 1);
      pdf_dict_put_drop(ctx_, out, PDF_NAME(First), pdf_new_indirect(ctx_, dst_, child_num, 0));
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Last), pdf_new_indirect(ctx_, dst_, children.last, 0));
      const bool open = pdf_dict_get_int(ctx_, item, PDF_NAME(Count)) > 0;
      // The sign of Count tells open from closed. With 3 visible children, an open item writes 3
      // and adds 4 to its level; a closed one writes -3 and adds only itself.
      pdf_dict_put_int(ctx_, out, PDF_NAME(Count), open ? children.visible : -children.visible);
      if (open) contribution += children.visible;
    }
    level.visible += contribution;

    // The next sibling gets its number now, unless the chain loops back.
    pdf_obj* next = pdf_dict_get(ctx_, item, PDF_NAME(Next));
    const int next_src = pdf_to_num(ctx_, next);
    // For a chain A, B, A the walk stands at B and finds A marked: B gets no Next and the chain
    // ends there.
    const bool looped = next_src > 0 && static_cast<std::size_t>(next_src) < seen_.size() &&
                        seen_[static_cast<std::size_t>(next_src)] == walk_;
    int next_num = 0;
    if (pdf_is_dict(ctx_, next) && !looped) {
      next_num = new_object();
      pdf_dict_put_drop(ctx_, out, PDF_NAME(Next), pdf_new_indirect(ctx_, dst_, next_num, 0));
    }
    // Stored only now that Next is known; until then the object exists as a number that its
    // neighbours already refer to.
    pdf_update_object(ctx_, dst_, num, out);
    drop_top();
    level.last = num;
    prev = num;
    num = next_num;
    item = next;
  }
  return level;
}

}  // namespace orvane::pdfcopy
