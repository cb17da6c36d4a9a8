// Text extraction: every page through MuPDF's structured-text device, in content order.
//
// Each page is turned into its text plus one line feed and summarised at once (counts and the
// first bytes for the preview), so the document text never has to be held whole. Because every
// page's piece ends in a line feed, no word spans two pieces and the pieces' counts simply add up.
// Documents of several pages are shared by several workers, each with its own context and its own
// copy of the document, each on its own part of the pages; the summaries are put back in page
// order.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <tuple>
#include <vector>

#include "engine/content_scan.h"
#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"
#include "engine/page_clock.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"
#include "engine/text_source.h"
#include "engine/text_stats.h"
#include "platform/workers.h"
#include "text/text.h"

namespace orvane {
namespace {

// Each worker after the first opens its own copy of the document and loads the fonts it meets
// again (a few milliseconds, and a few megabytes, for a real document): worth it for this many
// pages, or this many bytes of file (heavy pages), per worker. Past eight workers the time hardly
// falls (on 15 cores, eight read the large benchmark documents within a tenth of twelve), while
// each adds its copy's memory.
constexpr std::size_t k_pages_per_worker = 2;
constexpr std::uint64_t k_bytes_per_worker = std::uint64_t{4} << 20;
constexpr std::size_t k_max_workers = 8;

// ---- MuPDF calls: C style, nothing with a destructor inside a guarded body -------------------

// Why reading a page stopped short of its end: over_budget when the document's budget ran out
// (which depends on the pages read before), too_large when the page alone breaks its bound.
enum class Stop { none, damaged, too_large, over_budget, too_slow };

// Decoded bytes of page content the whole document may still use, shared by both workers.
class ContentBudget {
 public:
  explicit ContentBudget(std::uint64_t bytes) : left_(bytes) {}
  // Takes `bytes` from the budget; false once it is spent.
  bool take(std::uint64_t bytes) {
    std::uint64_t left = left_.load();
    do {
      if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes));
    return true;
  }

 private:
  std::atomic<std::uint64_t> left_;
};

struct ReadLimits {
  std::uint64_t page_left = limits::k_max_page_content_bytes;
  ContentBudget* document = nullptr;
};

// Appends one decoded content stream to `into`, within the limits, and a space after it when `pad`
// (as MuPDF puts between the parts of an array of contents). Throws MuPDF errors.
Stop append_stream(fz_context* ctx, pdf_obj* stream, fz_buffer* into, ReadLimits& limits,
                   bool pad) {
  constexpr std::size_t k_chunk = 16384;
  fz_stream* stm = pdf_open_stream(ctx, stream);
  Stop stop = Stop::none;
  fz_try(ctx) {
    // Read straight into the buffer: a page's content is copied only once, by the decoder.
    for (;;) {
      while (into->cap - into->len < k_chunk) fz_grow_buffer(ctx, into);
      const std::size_t n = fz_read(ctx, stm, into->data + into->len, k_chunk);
      if (n == 0) break;
      if (n > limits.page_left) {
        stop = Stop::too_large;
        break;
      }
      if (!limits.document->take(n)) {
        stop = Stop::over_budget;
        break;
      }
      limits.page_left -= n;
      into->len += n;
    }
    if (stop == Stop::none && stm->error != 0) stop = Stop::damaged;
    if (pad) fz_append_byte(ctx, into, ' ');
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return stop;
}

// The decoded content of `page` into `into`, as MuPDF's interpreter would read it: Stop::damaged
// when one of its content streams cannot be read or decompressed to its end (MuPDF would quietly
// treat the rest as missing).
Stop read_page_content(fz_context* ctx, pdf_obj* page, fz_buffer* into, ReadLimits& limits) {
  Stop stop = Stop::none;
  const auto read = mupdf::guarded(ctx, [&] {
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
      const int count = pdf_array_len(ctx, contents);
      for (int i = 0; i < count && stop == Stop::none; ++i) {
        pdf_obj* part = pdf_array_get(ctx, contents, i);
        if (pdf_is_stream(ctx, part)) stop = append_stream(ctx, part, into, limits, true);
      }
    } else if (pdf_is_stream(ctx, contents)) {
      stop = append_stream(ctx, contents, into, limits, false);
    }
  });
  return read ? stop : Stop::damaged;
}

// A stream object in the worker's copy of the document (in memory only: nothing writes the
// document) that lends MuPDF's interpreter one page's content as already decoded and checked, so
// that the content is decoded once. MuPDF can only run content it finds in the document; a repair
// of the document (MuPDF rebuilds the cross-reference table when it meets a broken object) drops
// the carrier, and the next page adds another.
class ContentCarrier {
 public:
  ContentCarrier(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
  ContentCarrier(const ContentCarrier&) = delete;
  ContentCarrier& operator=(const ContentCarrier&) = delete;
  ~ContentCarrier() {
    give_back();
    pdf_drop_obj(ctx_, object_);
    fz_drop_buffer(ctx_, empty_);
  }

  // The carrier holding `content` until give_back(); nullptr when it cannot be had.
  pdf_obj* lend(fz_buffer* content) {
    held_ = nullptr;
    const auto lent = mupdf::guarded(ctx_, [&] {
      if (empty_ == nullptr) empty_ = fz_new_buffer(ctx_, 1);
      if (object_ != nullptr && holds(empty_)) {
        pdf_update_stream(ctx_, doc_, object_, content, 0);
      } else {
        pdf_drop_obj(ctx_, object_);
        object_ = nullptr;
        object_ = pdf_add_stream(ctx_, doc_, content, nullptr, 0);
      }
      held_ = content;
    });
    return lent && held_ == content ? object_ : nullptr;
  }

  // Lets go of the content lent last (the carrier keeps an empty buffer).
  void give_back() {
    if (held_ == nullptr) return;
    // A carrier that cannot be emptied is replaced for the next page.
    std::ignore = mupdf::guarded(ctx_, [&] {
      if (holds(held_)) pdf_update_stream(ctx_, doc_, object_, empty_, 0);
    });
    held_ = nullptr;
  }

 private:
  // Whether the carrier is still in the document and holds `buffer`. Throws MuPDF errors.
  bool holds(fz_buffer* buffer) {
    const int number = pdf_to_num(ctx_, object_);
    if (number <= 0 || number >= pdf_xref_len(ctx_, doc_)) return false;
    const pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, number);
    return entry != nullptr && entry->stm_buf == buffer;
  }

  fz_context* ctx_;
  pdf_document* doc_;
  pdf_obj* object_ = nullptr;
  fz_buffer* empty_ = nullptr;
  fz_buffer* held_ = nullptr;
};

// Runs the page object `page` through the structured-text device: its content `contents`, as
// MuPDF's own page runner does but without loading links (costly in documents full of them, and
// textless). Annotations are not the page's content and add nothing. nullptr when the content
// cannot be parsed (MuPDF recovers from syntax errors silently and only counts them in the
// cookie). A run that the page clock aborts is the caller's to see, on the clock.
fz_stext_page* run_page_text(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* contents,
                             fz_cookie* cookie) {
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  pdf_processor* processor = nullptr;
  bool ok = false;
  const auto ran = mupdf::guarded(ctx, [&] {
    fz_try(ctx) {
      fz_rect mediabox;
      fz_matrix ctm;
      pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
      const fz_stext_options options{0, 1.0f};
      text = fz_new_stext_page(ctx, fz_transform_rect(mediabox, ctm));
      device = fz_new_stext_device(ctx, text, &options);
      processor = pdf_new_run_processor(ctx, device, ctm, "View", nullptr, nullptr, cookie);
      pdf_process_contents(ctx, processor, doc,
                           pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), contents,
                           cookie);
      pdf_close_processor(ctx, processor);
      // Not the cookie's abort flag: the clock's watcher may be writing it.
      ok = cookie->errors == 0;
      fz_close_device(ctx, device);
    }
    fz_always(ctx) {
      pdf_drop_processor(ctx, processor);
      fz_drop_device(ctx, device);
    }
    fz_catch(ctx) {
      fz_rethrow(ctx);
    }
  });
  if (!ran || !ok) {
    fz_drop_stext_page(ctx, text);
    return nullptr;
  }
  return text;
}

fz_buffer* new_buffer(fz_context* ctx) {
  fz_buffer* buffer = nullptr;
  if (!mupdf::guarded(ctx, [&] { buffer = fz_new_buffer(ctx, 16384); })) return nullptr;
  return buffer;
}

// ---- Pages to summaries -------------------------------------------------------------------------

struct PageSummary {
  bool extracted = false;
  TextCounts counts;
  std::string head;  // the first bytes of the page's piece, as many as a preview can need
  std::string text;  // the whole piece, when it is kept
  std::uint64_t content_bytes = 0;  // of decoded content read for the page
};

// Each line of text closed by a line feed, then the line feed that ends the page's piece.
std::string piece_of(const fz_stext_page& text) {
  std::string piece;
  for (const fz_stext_block* block = text.first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        text::append_utf8(piece, ch->c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(ch->c));
      }
      piece += '\n';
    }
  }
  piece += '\n';
  return piece;
}

struct Worker {
  fz_context* ctx;
  pdf_document* doc;
  const std::vector<pdf_obj*>& pages;  // every page of the document, as its parent lists it
  int id;                              // its slot on the clock
  ContentCarrier& carrier;
};

// The page objects of `source`, in page order.
std::vector<pdf_obj*> page_objects(const pdfcopy::SourcePages& source) {
  std::vector<pdf_obj*> pages;
  pages.reserve(source.pages.size());
  for (const pdfcopy::PageSlot& slot : source.pages) pages.push_back(slot.page);
  return pages;
}

// A page's summary (`number` from 0): nothing when its content cannot be read, decompressed or
// parsed; Stop::too_large, Stop::over_budget or Stop::too_slow when it breaks a bound.
std::expected<PageSummary, Stop> summarise_page(const Worker& worker, std::size_t number,
                                                bool keep_text, ContentBudget& budget,
                                                PageClock& clock) {
  fz_context* ctx = worker.ctx;
  struct Buffer {
    fz_context* ctx;
    fz_buffer* buffer;
    ~Buffer() { fz_drop_buffer(ctx, buffer); }
  } content{ctx, new_buffer(ctx)};
  pdf_obj* page = worker.pages[number];
  if (content.buffer == nullptr) return PageSummary{};
  ReadLimits limits{limits::k_max_page_content_bytes, &budget};
  const Stop read = read_page_content(ctx, page, content.buffer, limits);
  const std::uint64_t content_bytes = limits::k_max_page_content_bytes - limits.page_left;
  const auto unread = [&] {
    PageSummary summary;
    summary.content_bytes = content_bytes;
    return summary;
  };
  switch (read) {
    case Stop::none:
      break;
    case Stop::too_large:
    case Stop::over_budget:
      return std::unexpected(read);
    default:
      return unread();
  }
  if (!font_selections_are_sound(std::string_view(
          reinterpret_cast<const char*>(content.buffer->data), content.buffer->len))) {
    return unread();
  }

  // The interpreter reads the content just decoded, through the carrier, when the page has content
  // streams (otherwise MuPDF's own treatment of what stands there, as before); without a carrier
  // it decodes the page's streams itself, to the same bytes.
  const auto contents_of = [&]() -> pdf_obj* {
    pdf_obj* contents = nullptr;
    bool streams = false;
    const auto looked = mupdf::guarded(ctx, [&] {
      contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
      streams = pdf_is_array(ctx, contents) || pdf_is_stream(ctx, contents);
    });
    if (!looked || !streams) return contents;
    pdf_obj* carrier = worker.carrier.lend(content.buffer);
    return carrier != nullptr ? carrier : contents;
  };
  struct GiveBack {
    ContentCarrier& carrier;
    ~GiveBack() { carrier.give_back(); }
  } give_back{worker.carrier};
  pdf_obj* contents = contents_of();

  fz_cookie cookie{};
  clock.start(worker.id, &cookie);
  struct Text {
    fz_context* ctx;
    fz_stext_page* text;
    ~Text() { fz_drop_stext_page(ctx, text); }
  } text{ctx, run_page_text(ctx, worker.doc, page, contents, &cookie)};
  if (clock.stop(worker.id)) return std::unexpected(Stop::too_slow);
  if (text.text == nullptr) return unread();
  std::string piece = piece_of(*text.text);
  PageSummary summary;
  summary.content_bytes = content_bytes;
  summary.extracted = true;
  summary.counts = count_text(piece);
  summary.head = piece.substr(0, k_preview_bytes + 1);
  if (keep_text) {
    // Form feeds separate pages in a text file: one inside a page becomes a line feed, which is
    // white space just the same, so the counts hold.
    std::ranges::replace(piece, '\f', '\n');
    summary.text = std::move(piece);
  }
  return summary;
}

// Pages handed out one at a time. Each worker starts on a run of consecutive pages of its own, in
// the order of the file, so that it reads mostly its own part of the file: a copy of the document
// then loads few of the object streams and fonts that another copy loads too (on source2e.pdf two
// workers from either end load 798 object streams in all instead of 1,322 when the pages
// alternate). A worker whose run is done takes the back half of the longest run left, and all stay
// busy to the last page. A page that breaks a bound is the operation's failure: the pages after it
// are dropped, the pages before it still read, so that the first such page in page order is the
// one named whatever the timing (for the bounds that a page breaks by itself).
class PageQueue {
 public:
  // `numbers`: the pages to summarise (from 0), in the order of the summaries; `workers`: at
  // least one.
  PageQueue(std::vector<std::size_t> numbers, bool keep_text, ProgressCounter& progress,
            std::uint64_t content_budget, std::size_t workers)
      : numbers_(std::move(numbers)),
        summaries_(numbers_.size()),
        done_(numbers_.size(), 0),
        keep_text_(keep_text),
        progress_(progress),
        runs_(workers),
        budget_total_(content_budget),
        budget_(content_budget),
        clock_(static_cast<int>(workers)) {
    for (std::size_t i = 0; i < workers; ++i) {
      runs_[i] = {numbers_.size() * i / workers, numbers_.size() * (i + 1) / workers};
    }
  }

  void work(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages,
            std::size_t id) {
    ContentCarrier carrier(ctx, doc);
    const Worker worker{ctx, doc, pages, static_cast<int>(id), carrier};
    for (auto index = take(id); index; index = take(id)) {
      auto summary = summarise_page(worker, numbers_[*index], keep_text_, budget_, clock_);
      if (!summary) {
        if (summary.error() == Stop::over_budget) {
          run_out();
        } else {
          fail(*index, summary.error());
        }
        continue;
      }
      summaries_[*index] = std::move(*summary);
      done_[*index] = 1;
      progress_.advance();
    }
  }

  // After the workers, when the document's budget ran out: which page exhausts it depends on the
  // order in which the pages were read, so this finds the page that does when they are read in
  // the summaries' order, as one worker would, and reads again in that order the pages that were
  // not read to their end. The failure is then the same whatever the timing.
  void settle(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages) {
    if (!ran_out_) return;
    ContentCarrier carrier(ctx, doc);
    const Worker worker{ctx, doc, pages, 0, carrier};
    const std::size_t end = failure_ ? failed_index_ : numbers_.size();
    std::uint64_t left = budget_total_;
    for (std::size_t index = 0; index < end; ++index) {
      if (done_[index]) {
        // Read whole here: it would have broken the budget itself had it come in its turn.
        if (summaries_[index].content_bytes > left) {
          fail(index, Stop::over_budget);
          return;
        }
        left -= summaries_[index].content_bytes;
        continue;
      }
      ContentBudget budget(left);
      auto summary = summarise_page(worker, numbers_[index], keep_text_, budget, clock_);
      if (!summary) {
        fail(index, summary.error());
        return;
      }
      left -= summary->content_bytes;
      summaries_[index] = std::move(*summary);
      done_[index] = 1;
      progress_.advance();
    }
  }

  // Ends the work with `message` as the operation's error, for the page at `index` in the
  // summaries' order: the pages after it are no longer read. The failure of the first page wins.
  void fail(std::size_t index, Error error) {
    const std::lock_guard lock(mutex_);
    if (failure_ && index >= failed_index_) return;
    failure_ = std::move(error);
    failed_index_ = index;
    for (Run& run : runs_) run.back = std::max(run.front, std::min(run.back, index));
  }

  // The page at `index` broke the bound `stop`.
  void fail(std::size_t index, Stop stop) {
    const std::size_t number = numbers_[index];
    fail(index, Error{ErrorKind::limit,
                      stop == Stop::too_slow
                          ? "page " + std::to_string(number + 1) + " takes more than " +
                                std::to_string(limits::k_max_page_time.count()) + " seconds to read"
                          : "the content of page " + std::to_string(number + 1) +
                                " decodes to more than the document may hold (" +
                                std::to_string(limits::k_max_page_content_bytes >> 20) +
                                " MiB a page, and in all " +
                                std::to_string(limits::k_max_content_bytes_per_file_byte) +
                                " times the file's size or at least " +
                                std::to_string(limits::k_min_content_budget >> 20) + " MiB)"});
  }

  [[nodiscard]] std::vector<PageSummary>& summaries() { return summaries_; }
  [[nodiscard]] const std::vector<std::size_t>& numbers() const { return numbers_; }
  [[nodiscard]] const std::optional<Error>& failure() const { return failure_; }

 private:
  struct Run {
    std::size_t front = 0;
    std::size_t back = 0;
  };

  // The document's budget ran out: no page is read any more until settle().
  void run_out() {
    const std::lock_guard lock(mutex_);
    ran_out_ = true;
    for (Run& run : runs_) run.back = run.front;
  }

  std::optional<std::size_t> take(std::size_t id) {
    const std::lock_guard lock(mutex_);
    Run& own = runs_[id];
    if (own.front >= own.back) {
      Run* longest = &own;
      for (Run& run : runs_) {
        if (run.back - run.front > longest->back - longest->front) longest = &run;
      }
      if (longest == &own) return std::nullopt;
      const std::size_t middle = longest->front + (longest->back - longest->front) / 2;
      own = {middle, longest->back};
      longest->back = middle;
    }
    return own.front++;
  }

  std::vector<std::size_t> numbers_;
  std::vector<PageSummary> summaries_;
  // By index: whether the page was read to its end (bytes, not bits: workers set them at once).
  std::vector<std::uint8_t> done_;
  bool keep_text_;
  ProgressCounter& progress_;
  std::mutex mutex_;
  std::vector<Run> runs_;
  std::optional<Error> failure_;
  std::size_t failed_index_ = 0;
  bool ran_out_ = false;
  std::uint64_t budget_total_;
  ContentBudget budget_;
  PageClock clock_;  // last: its watcher stops before the rest is destroyed
};

// Where the first worker's document keeps its pages, for the workers after it: each page by its
// object number, when the page tree lists every page by reference and the cross-reference table
// was read from the file as it stands (not rebuilt).
struct PageLayout {
  int objects = 0;                         // length of the cross-reference table
  std::vector<std::pair<int, int>> pages;  // object and generation numbers
};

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

// A worker after the first: its own copy of the document in a context that shares nothing with
// any other (a clone would make every allocation of all workers wait on one lock: two cloned
// workers ran slower than one), with memory of its own. It works only on the very file the first
// one read: if the file was replaced or changed meanwhile, or cannot be opened, it takes no pages
// and the others do them.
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

// How many workers share `pages` pages of a file of `bytes` bytes (the worker budget may grant
// fewer): one per few pages or per few megabytes of file, and never more than k_max_workers (each
// holds its own copy of the document and its fonts).
std::size_t workers_for(std::size_t pages, std::uint64_t bytes) {
  const std::size_t by_work =
      std::max<std::size_t>(pages / k_pages_per_worker, bytes / k_bytes_per_worker);
  return std::clamp<std::size_t>(std::min({by_work, k_max_workers, pages}), 1, k_max_workers);
}

// The text of the pages that `selection` chooses (absent: all), summarised and, with
// `keep_text`, kept.
Outcome<DocumentText> read_text(const std::filesystem::path& file,
                                const std::optional<std::string>& selection, bool keep_text,
                                const RunOptions& options) {
  const Stopwatch clock;
  const auto failed = [](Error error) {
    return with_prefix("Failed to open PDF: ", std::move(error));
  };

  auto opened = open_pooled_text_source(file, options.password);
  if (!opened) return failed(opened.error());
  const platform::FileIdentity& identity = opened->identity;
  fz_context* ctx = opened->pooled.ctx();
  pdf_document* doc = opened->pooled.doc();
  pdfcopy::SourcePages source(ctx, doc, identity.size);
  if (auto read = pdfcopy::read_page_tree(source); !read) return failed(read.error());
  const std::size_t pages = source.pages.size();

  std::vector<std::size_t> numbers;
  if (selection) {
    const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(pages, UINT32_MAX));
    for (const std::uint32_t page : select_pages(*selection, total)) numbers.push_back(page - 1);
  } else {
    numbers.resize(pages);
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  }
  ProgressCounter progress(options.progress, numbers.size());
  progress.start();
  workers::Crew crew(workers_for(numbers.size(), identity.size));
  PageQueue queue(std::move(numbers), keep_text, progress, limits::content_budget(identity.size),
                  crew.size());
  std::optional<PageLayout> layout;
  if (crew.size() > 1) layout = layout_of(ctx, doc, source);
  const std::vector<pdf_obj*> objects = page_objects(source);
  crew.run([&](std::size_t id, std::size_t) {
    if (id == 0) {
      queue.work(ctx, doc, objects, 0);
      return;
    }
    try {
      help(file, identity, options.password, pages, layout, queue, id);
    } catch (const std::bad_alloc&) {
      queue.fail(0, Error{ErrorKind::internal, "out of memory"});
    } catch (...) {
      // The other workers do the pages this one did not take.
    }
  });
  queue.settle(ctx, doc, objects);
  if (queue.failure()) return failed(*queue.failure());

  DocumentText result;
  result.record.total_pages = pages;
  TextCounts counts;
  std::string head;
  std::vector<PageSummary>& summaries = queue.summaries();
  if (keep_text) result.pages.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    PageSummary& page = summaries[i];
    if (keep_text) {
      result.pages.push_back({static_cast<std::uint64_t>(queue.numbers()[i]) + 1, page.extracted,
                              std::move(page.text)});
    }
    if (!page.extracted) continue;
    counts += page.counts;
    if (head.size() <= k_preview_bytes) head += page.head;
  }
  result.record.character_count = counts.characters;
  result.record.word_count = counts.words;
  result.record.text_preview = preview_of(head);
  result.record.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path& file,
                                        const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&]() -> Outcome<ExtractResult> {
    auto text = read_text(file, std::nullopt, false, options);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::move(text->record);
  });
}

Outcome<DocumentText> extract_document_text(const std::filesystem::path& file,
                                            const std::optional<std::string>& pages,
                                            const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&] { return read_text(file, pages, true, options); });
}

}  // namespace orvane
