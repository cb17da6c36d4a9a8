// The pages of a source document in page-tree order, with what each page inherits.
//
// Not thread-safe: a SourcePages belongs to the thread of its context.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/error.h"
#include "engine/mupdf/document.h"

namespace orvane::mupdf {
class ObjectStreamReader;
}

namespace orvane::pdfcopy {

// One page of a source page tree with the attributes it carries or inherits (kept alive by its
// SourcePages; null where the tree has none).
struct PageSlot {
  pdf_obj* page = nullptr;  // as its parent's Kids lists it, usually an indirect reference
  pdf_obj* media_box = nullptr;
  pdf_obj* crop_box = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* rotate = nullptr;
  // The object numbers of the dictionaries (the page or a page-tree node) that hold the
  // attributes above; 0 where there is none, or where it is not an object of its own.
  struct Holders {
    int media_box = 0;
    int crop_box = 0;
    int resources = 0;
    int rotate = 0;
  } holders;
};

// The pages of an open document in page-tree order, read once by read_page_tree.
class SourcePages {
 public:
  enum Kind : std::uint8_t { other = 0, page = 1, tree = 2 };

  // `size_of_file`: the size of the file `document` was read from, which bounds its page count.
  SourcePages(fz_context* context, pdf_document* document, std::uint64_t size_of_file)
      : ctx(context), doc(document), file_size(size_of_file) {}
  SourcePages(const SourcePages&) = delete;
  SourcePages& operator=(const SourcePages&) = delete;
  ~SourcePages();

  fz_context* ctx;
  pdf_document* doc;
  std::uint64_t file_size;
  std::vector<PageSlot> pages;
  std::vector<std::uint8_t> kind;  // by object number: a page, the catalog or a page-tree node
  // By position in `pages`, once find_shared_resources has run: whether one of the page's
  // resource categories (fonts, images...) is also another page's.
  std::vector<bool> shares_resources;
  // Every object the slots point at, kept once however many pages share it: MuPDF counts the
  // references to an object in 16 bits, and a tree can list one page object 100,000 times.
  std::unordered_set<pdf_obj*> kept;
  // When set, read_page_tree and a PageCopier of this source load objects out of object streams
  // through it before MuPDF would: one by one for a reader that needs nothing but the tree,
  // whole streams for a copy (see ObjectStreamReader).
  mupdf::ObjectStreamReader* stream_reader = nullptr;
  // When set (by a reader that needs only how many pages there are), read_page_tree keeps no
  // slots: `pages` stays empty, and `counted` is the number of pages it would hold.
  bool count_only = false;
  std::size_t counted = 0;
  // When set, read_page_tree calls it with each page as it comes to it (the page as its parent
  // lists it, and the resources it has or inherits), while the page's objects are at hand. It must
  // not raise.
  std::function<void(pdf_obj* page, pdf_obj* resources)> on_page;
};

// Reads the page tree of `source.doc` (cycles and repeated nodes are skipped). The error is
// MuPDF's message or "cannot find page tree" (kind damaged), or names the bound the tree breaks
// (kind limit): more levels than limits::k_max_page_tree_depth, more pages than the file's size
// allows.
[[nodiscard]] std::expected<void, Error> read_page_tree(SourcePages& source);

// Whether the resource category `key` holds entries that content streams name (fonts, images,
// graphics states...).
[[nodiscard]] bool prunable_category(fz_context* ctx, pdf_obj* key);

// Fills source.shares_resources (after read_page_tree). The error is MuPDF's message.
[[nodiscard]] std::expected<void, std::string> find_shared_resources(SourcePages& source);

// A page tree as read_page_tree and find_shared_resources found it, in object numbers only, so
// that another thread's copy of the very same file need not read the tree (nor, in files that keep
// their pages in object streams, nearly every object of the file) again.
struct PageTreeLayout {
  std::vector<std::uint8_t> kind;  // as SourcePages::kind
  std::vector<bool> shares_resources;
  std::vector<int> pages;                  // object number of each page
  std::vector<PageSlot::Holders> holders;  // by page, as PageSlot::holders
  std::vector<std::uint8_t> present;       // by page: the attributes it has, one bit each
};

// The layout of `source` (after find_shared_resources); none when a page or a dictionary it
// inherits from is not an object of its own, or when the file was repaired (another copy need not
// be repaired alike).
[[nodiscard]] std::optional<PageTreeLayout> describe_page_tree(const SourcePages& source);

// Gives `target`, a document opened from the file that `layout` describes, the same page list
// without reading its page tree: each slot gets its page, and its inherited attributes only when
// load_page_attributes asks for them. The error names what does not fit (a different file).
[[nodiscard]] std::expected<void, std::string> adopt_page_tree(SourcePages& target,
                                                               const PageTreeLayout& layout);

// Fills the inherited attributes of page `index` of a target of adopt_page_tree, reading only the
// dictionaries that hold them (again calls do nothing). The error is MuPDF's message, or says the
// file differs from the layout.
[[nodiscard]] std::expected<void, std::string> load_page_attributes(SourcePages& target,
                                                                    const PageTreeLayout& layout,
                                                                    std::size_t index);

}  // namespace orvane::pdfcopy
