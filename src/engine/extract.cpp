// Text extraction: every page through MuPDF's structured-text device, in content order.
//
// Each page is turned into its text plus one line feed and summarised at once (counts and the
// first bytes for the preview), so the document text never has to be held whole. Because every
// page's piece ends in a line feed, no word spans two pieces and the pieces' counts simply add up.
// Documents of several pages are shared by two workers, each with its own context and its own
// copy of the document, working from either end; the summaries are put back in page order.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/bounds.h"
#include "engine/content_scan.h"
#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/page_clock.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"
#include "engine/text_source.h"
#include "engine/text_stats.h"
#include "text/text.h"

namespace orvane {
namespace {

// Below this many pages a second copy of the document costs more than it saves.
constexpr std::size_t k_min_pages_for_two_workers = 4;

// ---- MuPDF calls: C style, nothing with a destructor inside a guarded body -------------------

// Why reading a page stopped short of its end.
enum class Stop { none, damaged, too_large, too_slow };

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
      if (n > limits.page_left || !limits.document->take(n)) {
        stop = Stop::too_large;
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
// cannot be parsed (MuPDF recovers from syntax errors silently and only counts them in the cookie)
// or the cookie was told to abort.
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
      ok = cookie->errors == 0 && cookie->abort == 0;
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
  const pdfcopy::SourcePages& pages;
  int id;  // 0 or 1, its slot on the clock
  ContentCarrier& carrier;
};

// A page's summary (`number` from 0): nothing when its content cannot be read, decompressed or
// parsed; Stop::too_large or Stop::too_slow when it breaks a bound.
std::expected<PageSummary, Stop> summarise_page(const Worker& worker, std::size_t number,
                                                bool keep_text, ContentBudget& budget,
                                                PageClock& clock) {
  fz_context* ctx = worker.ctx;
  struct Buffer {
    fz_context* ctx;
    fz_buffer* buffer;
    ~Buffer() { fz_drop_buffer(ctx, buffer); }
  } content{ctx, new_buffer(ctx)};
  pdf_obj* page = worker.pages.pages[number].page;
  if (content.buffer == nullptr) return PageSummary{};
  ReadLimits limits{limits::k_max_page_content_bytes, &budget};
  switch (read_page_content(ctx, page, content.buffer, limits)) {
    case Stop::none:
      break;
    case Stop::too_large:
      return std::unexpected(Stop::too_large);
    default:
      return PageSummary{};
  }
  if (!font_selections_are_sound(std::string_view(
          reinterpret_cast<const char*>(content.buffer->data), content.buffer->len))) {
    return PageSummary{};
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
  if (text.text == nullptr) return PageSummary{};
  std::string piece = piece_of(*text.text);
  PageSummary summary;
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

// Pages handed out one at a time: the first worker takes them from the front, the second from the
// back, until they meet. Both stay busy to the last page, and each reads mostly its own part of
// the file: on source2e.pdf this loads 798 object streams in all instead of 1,322 when the pages
// alternate (the second copy of the document duplicates less). A page that breaks a bound stops
// both workers; it is the operation's failure.
class PageQueue {
 public:
  enum class End { front, back };

  // `numbers`: the pages to summarise (from 0), in the order of the summaries.
  PageQueue(std::vector<std::size_t> numbers, bool keep_text, ProgressCounter& progress,
            std::uint64_t content_budget)
      : numbers_(std::move(numbers)),
        summaries_(numbers_.size()),
        keep_text_(keep_text),
        progress_(progress),
        back_(numbers_.size()),
        budget_(content_budget) {}

  void work(fz_context* ctx, pdf_document* doc, const pdfcopy::SourcePages& pages, int id,
            End end) {
    ContentCarrier carrier(ctx, doc);
    const Worker worker{ctx, doc, pages, id, carrier};
    for (auto index = take(end); index; index = take(end)) {
      const std::size_t number = numbers_[*index];
      auto summary = summarise_page(worker, number, keep_text_, budget_, clock_);
      if (!summary) {
        fail(*index, summary.error() == Stop::too_slow
                         ? "page " + std::to_string(number + 1) + " takes more than " +
                               std::to_string(limits::k_max_page_time.count()) + " seconds to read"
                         : "the content of page " + std::to_string(number + 1) +
                               " decodes to more than the document may hold (" +
                               std::to_string(limits::k_max_page_content_bytes >> 20) +
                               " MiB a page, and in all " +
                               std::to_string(limits::k_max_content_bytes_per_file_byte) +
                               " times the file's size or at least " +
                               std::to_string(limits::k_min_content_budget >> 20) + " MiB)");
        return;
      }
      summaries_[*index] = std::move(*summary);
      progress_.advance();
    }
  }

  // Ends the work with `message` as the operation's error (the first one given wins).
  void fail(std::size_t index, std::string message) {
    const std::lock_guard lock(mutex_);
    if (!failure_ || index < failed_index_) {
      failure_ = std::move(message);
      failed_index_ = index;
    }
    front_ = back_;
  }

  [[nodiscard]] std::vector<PageSummary>& summaries() { return summaries_; }
  [[nodiscard]] const std::vector<std::size_t>& numbers() const { return numbers_; }
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::optional<std::size_t> take(End end) {
    const std::lock_guard lock(mutex_);
    if (front_ >= back_) return std::nullopt;
    return end == End::front ? front_++ : --back_;
  }

  std::vector<std::size_t> numbers_;
  std::vector<PageSummary> summaries_;
  bool keep_text_;
  ProgressCounter& progress_;
  std::mutex mutex_;
  std::size_t front_ = 0;
  std::size_t back_;
  std::optional<std::string> failure_;
  std::size_t failed_index_ = 0;
  ContentBudget budget_;
  PageClock clock_;
};

// The second worker: its own copy of the document in a context that shares nothing with the
// first (a clone would make every allocation of both wait on one lock: two cloned workers ran
// slower than one). It works only on the very file the first one read: if the file was replaced
// or changed meanwhile, or cannot be opened, it takes no pages and the first does them all.
void help(const std::filesystem::path& file, const platform::FileIdentity& identity,
          const std::string& password, std::size_t pages, PageQueue& queue) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return;
  auto doc = mupdf::open_unlocked(ctx->get(), file, password, "");
  if (!doc) return;
  if (identity_or_none(file) != identity) return;
  pdfcopy::SourcePages source(ctx->get(), doc->get(), identity.size);
  if (!pdfcopy::read_page_tree(source) || source.pages.size() != pages) return;
  queue.work(ctx->get(), doc->get(), source, 1, PageQueue::End::back);
}

// The text of the pages that `selection` chooses (absent: all), summarised and, with
// `keep_text`, kept.
Outcome<DocumentText> read_text(const std::filesystem::path& file,
                                const std::optional<std::string>& selection, bool keep_text,
                                const RunOptions& options) {
  const Stopwatch clock;
  const auto failed = [](const std::string& detail) {
    return std::unexpected("Failed to open PDF: " + detail);
  };

  auto opened = open_text_source(file, options.password);
  if (!opened) return failed(opened.error());
  auto& [identity, ctx, doc] = *opened;
  pdfcopy::SourcePages source(ctx.get(), doc.get(), identity.size);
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
  PageQueue queue(std::move(numbers), keep_text, progress, limits::content_budget(identity.size));
  std::jthread helper;
  if (queue.numbers().size() >= k_min_pages_for_two_workers &&
      std::thread::hardware_concurrency() >= 2) {
    try {
      helper = std::jthread([&] {
        try {
          help(file, identity, options.password, pages, queue);
        } catch (const std::bad_alloc&) {
          queue.fail(0, "out of memory");
        } catch (...) {
          // The first worker does the pages this one did not take.
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: one worker does every page.
    }
  }
  queue.work(ctx.get(), doc.get(), source, 0, PageQueue::End::front);
  if (helper.joinable()) helper.join();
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

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path& file) {
  return extract_pdf_text(file, RunOptions{});
}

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
