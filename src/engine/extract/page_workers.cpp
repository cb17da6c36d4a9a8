#include "engine/extract/page_workers.h"

#include <algorithm>

#include "engine/files.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"

namespace orvane::extraction {
namespace {

// Each worker after the first opens its own copy of the document and loads the fonts it meets
// again (a few milliseconds, and a few megabytes, for a real document): worth it for this many
// pages, or this many bytes of file (heavy pages), per worker. Past eight workers the time hardly
// falls (on 15 cores, eight read the large benchmark documents within a tenth of twelve), while
// each adds its copy's memory.
constexpr std::size_t k_pages_per_worker = 2;
constexpr std::uint64_t k_bytes_per_worker = std::uint64_t{4} << 20;
constexpr std::size_t k_max_workers = 8;

// A worker's references to the pages of its copy of the document, made from a PageLayout: the
// worker loads a page object (and the object stream holding it) only when it reads the page,
// instead of the whole page tree first.
class PageReferences {
 public:
  explicit PageReferences(fz_context* ctx) : ctx_(ctx) {}
  PageReferences(const PageReferences&) = delete;
  PageReferences& operator=(const PageReferences&) = delete;
  ~PageReferences() {
    for (pdf_obj* page : pages_) pdf_drop_obj(ctx_, page);
  }

  // False when the copy `doc` does not have the layout's table (then nothing is made).
  bool make(pdf_document* doc, const PageLayout& layout) {
    const auto made = mupdf::guarded(ctx_, [&] {
      if (doc->repair_attempted || pdf_xref_len(ctx_, doc) != layout.objects) return;
      pages_.reserve(layout.pages.size());
      for (const auto& [number, generation] : layout.pages) {
        pages_.push_back(pdf_new_indirect(ctx_, doc, number, generation));
      }
    });
    return made && pages_.size() == layout.pages.size();
  }

  [[nodiscard]] const std::vector<pdf_obj*>& pages() const { return pages_; }

 private:
  fz_context* ctx_;
  std::vector<pdf_obj*> pages_;
};

}  // namespace

std::optional<PageLayout> layout_of(fz_context* ctx, pdf_document* doc,
                                    const pdfcopy::SourcePages& source) {
  PageLayout layout;
  bool whole = !doc->repair_attempted;
  const auto read = mupdf::guarded(ctx, [&] {
    layout.objects = pdf_xref_len(ctx, doc);
    layout.pages.reserve(source.pages.size());
    for (const pdfcopy::PageSlot& slot : source.pages) {
      if (!whole || !pdf_is_indirect(ctx, slot.page)) {
        whole = false;
        return;
      }
      layout.pages.emplace_back(pdf_to_num(ctx, slot.page), pdf_to_gen(ctx, slot.page));
    }
  });
  if (!read || !whole) return std::nullopt;
  return layout;
}

std::vector<pdf_obj*> page_objects(const pdfcopy::SourcePages& source) {
  std::vector<pdf_obj*> pages;
  pages.reserve(source.pages.size());
  for (const pdfcopy::PageSlot& slot : source.pages) pages.push_back(slot.page);
  return pages;
}

void help(const std::filesystem::path& file, const platform::FileIdentity& identity,
          const std::string& password, std::size_t pages, const std::optional<PageLayout>& layout,
          PageQueue& queue, std::size_t id) {
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return;
  fz_context* ctx = pooled->ctx();
  auto doc = mupdf::open_unlocked(ctx, file, password, "");
  if (!doc) return;
  pooled->document() = std::move(*doc);
  if (identity_or_none(file) != identity) return;
  PageReferences references(ctx);
  if (layout && references.make(pooled->doc(), *layout)) {
    queue.work(ctx, pooled->doc(), references.pages(), id);
    return;
  }
  pdfcopy::SourcePages source(ctx, pooled->doc(), identity.size);
  if (!pdfcopy::read_page_tree(source) || source.pages.size() != pages) return;
  queue.work(ctx, pooled->doc(), page_objects(source), id);
}

std::size_t workers_for(std::size_t pages, std::uint64_t bytes) {
  const std::size_t by_work =
      std::max<std::size_t>(pages / k_pages_per_worker, bytes / k_bytes_per_worker);
  return std::clamp<std::size_t>(std::min({by_work, k_max_workers, pages}), 1, k_max_workers);
}

}  // namespace orvane::extraction
