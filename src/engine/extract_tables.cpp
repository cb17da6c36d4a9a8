// Table extraction: each selected page's characters and rules through the table finder, tables
// that continue on the next page joined, everything in document order.
//
// Documents of several pages are shared by two workers: each with its own context and copy of the
// document, one taking pages from the front, one from the back.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/content_scan.h"
#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/extract/page_content.h"
#include "engine/extract/page_queue.h"
#include "engine/extract/page_text.h"
#include "engine/extract/page_workers.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/ocr/ocr_marks.h"
#include "engine/ocr/ocr_text.h"
#include "engine/ocr/page_reader.h"
#include "engine/page_clock.h"
#include "engine/page_ranges.h"
#include "engine/stopwatch.h"
#include "engine/tables/continued_tables.h"
#include "engine/tables/page_marks.h"
#include "engine/tables/page_tables.h"
#include "engine/text_source.h"
#include "platform/workers.h"

namespace orvane {
namespace {

constexpr std::size_t k_min_pages_for_two_workers = 4;

constexpr std::string_view k_cancelled = "Table extraction was cancelled";

// The selected pages, handed out one at a time from either end, read within the bounds on work
// and memory that extract keeps: decoded content per page and per document, characters per page
// and per document, drawing operations and processor time per page. A page that breaks one ends
// the work, and the first such page in page order names the error.
class PageQueue {
 public:
  enum class End { front, back };

  PageQueue(std::vector<std::uint32_t> pages, std::uint64_t content_budget,
            const std::atomic<bool>* cancel)
      : pages_(std::move(pages)),
        found_(pages_.size()),
        back_(pages_.size()),
        budget_(content_budget),
        clock_(PageClock::k_workers, cancel) {}

  // `objects`: every page object of `doc`, in page order.
  void work(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& objects, End end) {
    const int worker = end == End::front ? 0 : 1;
    extraction::ContentCarrier carrier(ctx, doc);
    for (auto i = take(end); i; i = take(end)) {
      const std::uint32_t page = pages_[*i];
      auto marks = read_marks(ctx, doc, objects[page - 1], carrier, worker);
      if (!marks) {
        fail(*i, marks.error());
        continue;
      }
      // A page whose content cannot be read has no tables; the others still count.
      if (*marks) {
        if ((*marks)->glyphs.empty()) scanned_[*i] = true;
        found_[*i] = {page, tables::find_page_tables(std::move(**marks))};
      } else {
        found_[*i] = {page, {}};
      }
    }
  }

  // The bound that the first page in page order broke, as the operation's error.
  [[nodiscard]] std::optional<Error> failure() const {
    if (!failure_) return std::nullopt;
    return Error{ErrorKind::limit,
                 extraction::bound_message(pages_[failure_->first] - 1, failure_->second)};
  }

  [[nodiscard]] bool cancelled() const { return clock_.cancelled(); }

  // The pages (from 1) that drew no characters at all: scans, for OCR to read.
  [[nodiscard]] std::vector<std::uint32_t> scanned_pages() const {
    std::vector<std::uint32_t> scanned;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (scanned_[i]) scanned.push_back(pages_[i]);
    }
    return scanned;
  }

  // The tables OCR found on page `page` (from 1), in place of the none its content gave.
  void set_found(std::uint32_t page, std::vector<tables::PageTable> tables) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (pages_[i] == page) found_[i].tables = std::move(tables);
    }
  }

  [[nodiscard]] std::vector<tables::PageTables> take_found() { return std::move(found_); }

 private:
  // The marks of `page`, or nothing when its content cannot be read; the bound it breaks.
  std::expected<std::optional<tables::PageMarks>, extraction::Stop> read_marks(
      fz_context* ctx, pdf_document* doc, pdf_obj* page, extraction::ContentCarrier& carrier,
      int worker) {
    using extraction::Stop;
    struct Buffer {
      fz_context* ctx;
      fz_buffer* buffer;
      ~Buffer() { fz_drop_buffer(ctx, buffer); }
    } content{ctx, extraction::new_buffer(ctx)};
    if (content.buffer == nullptr) return std::nullopt;
    extraction::ReadLimits limits{limits::k_max_page_content_bytes, &budget_.content};
    switch (const Stop read = extraction::read_page_content(ctx, page, content.buffer, limits)) {
      case Stop::none:
        break;
      case Stop::too_large:
      case Stop::over_budget:
        return std::unexpected(read);
      default:
        return std::nullopt;
    }
    const std::string_view decoded(reinterpret_cast<const char*>(content.buffer->data),
                                   content.buffer->len);
    if (decoded.size() > limits::k_max_page_string_bytes &&
        string_bytes(decoded) > limits::k_max_page_string_bytes) {
      return std::unexpected(Stop::too_many_characters);
    }
    // The interpreter reads the content just decoded through the carrier (as extract does), or
    // decodes the page's streams itself, to the same bytes, when there is none.
    pdf_obj* contents = nullptr;
    bool streams = false;
    std::ignore = mupdf::guarded(ctx, [&] {
      contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
      streams = pdf_is_array(ctx, contents) || pdf_is_stream(ctx, contents);
    });
    if (streams) {
      if (pdf_obj* lent = carrier.lend(content.buffer); lent != nullptr) contents = lent;
    }
    struct GiveBack {
      extraction::ContentCarrier& carrier;
      ~GiveBack() { carrier.give_back(); }
    } give_back{carrier};

    fz_cookie cookie{};
    mupdf::PageWork work;
    work.characters_left = limits::k_max_page_characters;
    work.operations_left = limits::k_max_page_operations;
    work.document_characters = &budget_.characters;
    work.cookie = &cookie;
    clock_.start(worker, &cookie);
    auto marks = tables::read_page_marks(ctx, doc, page, contents, &cookie, &work);
    if (clock_.stop(worker)) return std::unexpected(Stop::too_slow);
    if (const Stop broken = extraction::stop_of(work); broken != Stop::none) {
      return std::unexpected(broken);
    }
    if (!marks) return std::nullopt;
    return std::move(*marks);
  }

  // The page at `index` broke `stop`: no page is taken any more.
  // The page at `index` broke `stop`: no page is taken any more, and the run of a page after it
  // stops.
  void fail(std::size_t index, extraction::Stop stop) {
    const std::lock_guard lock(mutex_);
    if (!failure_ || index < failure_->first) failure_ = {index, stop};
    front_ = back_;
    for (int worker = 0; worker < PageClock::k_workers; ++worker) {
      const std::size_t reading = reading_[static_cast<std::size_t>(worker)];
      if (reading != SIZE_MAX && reading > failure_->first) clock_.abort(worker);
    }
  }

  std::optional<std::size_t> take(End end) {
    const std::lock_guard lock(mutex_);
    std::size_t& reading = reading_[end == End::front ? 0 : 1];
    reading = SIZE_MAX;
    if (clock_.cancelled() || front_ >= back_) return std::nullopt;
    reading = end == End::front ? front_++ : --back_;
    return reading;
  }

  std::vector<std::uint32_t> pages_;
  std::vector<tables::PageTables> found_;
  std::vector<char> scanned_ = std::vector<char>(pages_.size(), 0);
  std::mutex mutex_;
  std::size_t front_ = 0;
  std::size_t back_;
  std::optional<std::pair<std::size_t, extraction::Stop>> failure_;
  std::size_t reading_[PageClock::k_workers] = {SIZE_MAX, SIZE_MAX};  // by worker, as in extract
  extraction::DocumentBudget budget_;
  PageClock clock_;  // last: its watcher stops before the rest is destroyed
};

// The pages that drew no characters, read by OCR and their words given to the table finder.
std::expected<void, Error> read_scanned_tables(const std::filesystem::path& file,
                                               const RunOptions& options, PageQueue& queue) {
  const std::vector<std::uint32_t> scanned = queue.scanned_pages();
  if (scanned.empty()) return {};
  auto languages = ocr::find_language_data({options.ocr->languages, options.ocr->tessdata});
  if (!languages) return std::unexpected(ocr::ocr_error(ErrorKind::not_found, languages.error()));
  ocr::ReadRequest request;
  request.file = file;
  request.password = options.password;
  for (const std::uint32_t page : scanned) request.pages.push_back(page - 1);
  request.languages = std::move(*languages);
  request.force = true;  // they drew no characters
  request.progress = options.progress;
  auto read = ocr::read_pages(request);
  if (!read) {
    const bool tesseract = read.error().kind == ErrorKind::internal;
    return with_prefix(tesseract ? "OCR failed: " : "Failed to open PDF: ",
                       std::move(read.error()));
  }
  for (const ocr::PageResult& page : *read) {
    if (page.outcome != ocr::PageResult::Outcome::read) continue;
    queue.set_found(page.index + 1, tables::find_page_tables(ocr::page_marks(page.words, page.rules,
                                                                             page.maps.to_view)));
  }
  return {};
}

constexpr std::string_view k_needs_password = "the document is encrypted and needs a password";

// The second worker, on its own copy of the very file the first one read: if the file was replaced
// or changed meanwhile, or cannot be opened, it takes no pages and the first does them all.
void help(const std::filesystem::path& file, const platform::FileIdentity& identity,
          const std::string& password, std::size_t pages, PageQueue& queue) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return;
  auto doc = mupdf::open_unlocked(ctx->get(), file, password, k_needs_password);
  if (!doc || identity_or_none(file) != identity) return;
  pdfcopy::SourcePages source(ctx->get(), doc->get(), identity.size);
  if (!pdfcopy::read_page_tree(source) || source.pages.size() != pages) return;
  queue.work(ctx->get(), doc->get(), extraction::page_objects(source), PageQueue::End::back);
}

Outcome<TablesResult> extract_tables(const std::filesystem::path& file,
                                     const std::optional<std::string>& pages,
                                     const RunOptions& options) {
  const Stopwatch clock;
  const auto failed = [](Error error) {
    return with_prefix("Failed to open PDF: ", std::move(error));
  };
  auto opened = open_text_source(file, options.password);
  if (!opened) return failed(opened.error());
  auto& [identity, ctx, doc] = *opened;
  // The pages as the page tree holds them, never by /Count alone.
  pdfcopy::SourcePages source(ctx.get(), doc.get(), identity.size);
  if (auto read = pdfcopy::read_page_tree(source); !read) return failed(read.error());
  const std::vector<pdf_obj*> objects = extraction::page_objects(source);
  const std::optional<std::size_t> count = std::min<std::size_t>(objects.size(), UINT32_MAX);

  std::vector<std::uint32_t> selected =
      select_pages(pages ? std::optional<std::string_view>(*pages) : std::nullopt,
                   static_cast<std::uint32_t>(*count));
  TablesResult result;
  result.source_file = display_path(file);
  result.total_pages = static_cast<std::uint64_t>(*count);
  result.pages_scanned = selected.size();

  PageQueue queue(std::move(selected), limits::content_budget(identity.size), options.cancel);
  std::exception_ptr helper_failure;
  workers::run_workers(result.pages_scanned >= k_min_pages_for_two_workers ? 2 : 1,
                       [&](std::size_t index, std::size_t) {
                         if (index == 0) {
                           queue.work(ctx.get(), doc.get(), objects, PageQueue::End::front);
                           return;
                         }
                         try {
                           help(file, identity, options.password, objects.size(), queue);
                         } catch (...) {
                           // reported as the operation's error below
                           helper_failure = std::current_exception();
                         }
                       });
  if (helper_failure) return failed(Error{ErrorKind::internal, "the second worker failed"});
  if (queue.cancelled())
    return std::unexpected(Error{ErrorKind::cancelled, std::string(k_cancelled)});
  if (auto failure = queue.failure()) return failed(std::move(*failure));
  if (options.ocr) {
    if (auto read = read_scanned_tables(file, options, queue); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }

  for (tables::JoinedTable& t : tables::join_continued(queue.take_found())) {
    result.tables.push_back({t.first_page, t.last_page, std::move(t.rows)});
  }
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<TablesResult> extract_pdf_tables(const std::filesystem::path& file,
                                         const std::optional<std::string>& pages,
                                         const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&] { return extract_tables(file, pages, options); });
}

}  // namespace orvane
