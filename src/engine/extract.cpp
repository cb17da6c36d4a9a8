// Text extraction: every page through MuPDF's structured-text device, in content order.
//
// Each page is turned into its text plus one line feed and summarised at once (counts and the
// first bytes for the preview), so the document text never has to be held whole. Because every
// page's piece ends in a line feed, no word spans two pieces and the pieces' counts simply add up.
// Documents of several pages are shared by two workers, each with its own context and its own
// copy of the document, working from either end; the summaries are put back in page order.
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/atomic_output.h"
#include "engine/content_scan.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/paths.h"
#include "engine/stopwatch.h"
#include "engine/text_stats.h"
#include "text/text.h"

namespace orvane {
namespace {

// Below this many pages a second copy of the document costs more than it saves.
constexpr int k_min_pages_for_two_workers = 4;

// ---- MuPDF calls: C style, nothing with a destructor inside an fz_try scope ---------------------

// Appends one decoded content stream and a space to `into`; false when the stream cannot be read or
// decompressed to its end (MuPDF would quietly treat the rest as missing). Throws MuPDF errors.
bool append_stream(fz_context* ctx, pdf_obj* stream, fz_buffer* into) {
  fz_stream* stm = pdf_open_stream(ctx, stream);
  bool complete = true;
  fz_try(ctx) {
    unsigned char chunk[16384];
    for (std::size_t n = fz_read(ctx, stm, chunk, sizeof chunk); n > 0;
         n = fz_read(ctx, stm, chunk, sizeof chunk)) {
      fz_append_data(ctx, into, chunk, n);
    }
    complete = stm->error == 0;
    fz_append_byte(ctx, into, ' ');
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return complete;
}

// The page object of page `number` (from 0); nullptr when the page tree has no such page.
pdf_obj* lookup_page(fz_context* ctx, pdf_document* doc, int number) {
  pdf_obj* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_lookup_page_obj(ctx, doc, number);
  }
  fz_catch(ctx) {
    page = nullptr;
  }
  return page;
}

// The decoded content of `page` into `into`; false when one of its content streams cannot be read
// or decompressed.
bool read_page_content(fz_context* ctx, pdf_obj* page, fz_buffer* into) {
  bool readable = true;
  fz_var(readable);
  fz_try(ctx) {
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
      const int count = pdf_array_len(ctx, contents);
      for (int i = 0; i < count && readable; ++i) {
        pdf_obj* part = pdf_array_get(ctx, contents, i);
        if (pdf_is_stream(ctx, part)) readable = append_stream(ctx, part, into);
      }
    } else if (pdf_is_stream(ctx, contents)) {
      readable = append_stream(ctx, contents, into);
    }
  }
  fz_catch(ctx) {
    readable = false;
  }
  return readable;
}

// Runs the page object `page` through the structured-text device: its
// content, as MuPDF's own page runner does but without loading links (costly in documents full of
// them, and textless). Annotations are not the page's content and add nothing. nullptr when the
// content cannot be parsed:
// MuPDF recovers from syntax errors silently and only counts them in the cookie.
fz_stext_page* run_page_text(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  pdf_processor* processor = nullptr;
  bool ok = false;
  fz_var(text);
  fz_var(device);
  fz_var(processor);
  fz_var(ok);
  fz_try(ctx) {
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
    const fz_stext_options options{0, 1.0f};
    text = fz_new_stext_page(ctx, fz_transform_rect(mediabox, ctm));
    device = fz_new_stext_device(ctx, text, &options);
    fz_cookie cookie{};
    processor = pdf_new_run_processor(ctx, device, ctm, "View", nullptr, nullptr, &cookie);
    pdf_process_contents(ctx, processor, doc,
                         pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                         pdf_dict_get(ctx, page, PDF_NAME(Contents)), &cookie);
    pdf_close_processor(ctx, processor);
    ok = cookie.errors == 0;
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, processor);
    fz_drop_device(ctx, device);
  }
  fz_catch(ctx) {
    ok = false;
  }
  if (!ok) {
    fz_drop_stext_page(ctx, text);
    return nullptr;
  }
  return text;
}

fz_buffer* new_buffer(fz_context* ctx) {
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(ctx) {
    buffer = fz_new_buffer(ctx, 16384);
  }
  fz_catch(ctx) {
    buffer = nullptr;
  }
  return buffer;
}

// ---- Pages to summaries -------------------------------------------------------------------------

struct PageSummary {
  bool extracted = false;
  TextCounts counts;
  std::string head;  // the first bytes of the page's piece, as many as a preview can need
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

// A page's summary: nothing when its content cannot be read, decompressed or parsed.
PageSummary summarise_page(fz_context* ctx, pdf_document* doc, int number) {
  struct Buffer {
    fz_context* ctx;
    fz_buffer* buffer;
    ~Buffer() { fz_drop_buffer(ctx, buffer); }
  } content{ctx, new_buffer(ctx)};
  pdf_obj* page = lookup_page(ctx, doc, number);
  if (page == nullptr || content.buffer == nullptr ||
      !read_page_content(ctx, page, content.buffer)) {
    return {};
  }
  if (!font_selections_are_sound(std::string_view(
          reinterpret_cast<const char*>(content.buffer->data), content.buffer->len))) {
    return {};
  }

  struct Text {
    fz_context* ctx;
    fz_stext_page* text;
    ~Text() { fz_drop_stext_page(ctx, text); }
  } text{ctx, run_page_text(ctx, doc, page)};
  if (text.text == nullptr) return {};
  const std::string piece = piece_of(*text.text);
  PageSummary summary;
  summary.extracted = true;
  summary.counts = count_text(piece);
  summary.head = piece.substr(0, k_preview_bytes + 1);
  return summary;
}

// Pages handed out one at a time: the first worker takes them from the front, the second from the
// back, until they meet. Both stay busy to the last page, and each reads mostly its own part of
// the file: on source2e.pdf this loads 798 object streams in all instead of 1,322 when the pages
// alternate (the second copy of the document duplicates less).
class PageQueue {
 public:
  enum class End { front, back };

  explicit PageQueue(int pages) : summaries_(static_cast<std::size_t>(pages)), back_(pages) {}

  void work(fz_context* ctx, pdf_document* doc, End end) {
    for (auto number = take(end); number; number = take(end)) {
      summaries_[static_cast<std::size_t>(*number)] = summarise_page(ctx, doc, *number);
    }
  }

  [[nodiscard]] const std::vector<PageSummary>& summaries() const { return summaries_; }

 private:
  std::optional<int> take(End end) {
    const std::lock_guard lock(mutex_);
    if (front_ >= back_) return std::nullopt;
    return end == End::front ? front_++ : --back_;
  }

  std::vector<PageSummary> summaries_;
  std::mutex mutex_;
  int front_ = 0;
  int back_;
};

// The second worker: its own copy of the document in a context that shares nothing with the
// first (a clone would make every allocation of both wait on one lock: two cloned workers ran
// slower than one). If it cannot open the file, it takes no pages and the first does them all.
void help(const std::filesystem::path& file, PageQueue& queue) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return;
  auto doc = mupdf::open_document(ctx->get(), file);
  if (!doc || mupdf::needs_password(ctx->get(), doc->get())) return;
  queue.work(ctx->get(), doc->get(), PageQueue::End::back);
}

// Why the file could not be opened, in words: MuPDF's own message names an unreadable file;
// for the rest it says little ("no objects found"), so say whether this is a PDF at all.
std::string open_failure_detail(const std::filesystem::path& file, const std::string& message) {
  if (message.starts_with("cannot open ")) return message;
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) {
    return "cannot open " + display_path(file) + ": " +
           os_error_text(std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(file, std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return "the file is empty, not a PDF";
  if (head.find("%PDF-") == std::string::npos) return "not a PDF file (" + message + ")";
  return "the PDF is damaged beyond repair (" + message + ")";
}

}  // namespace

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path& file) {
  const Stopwatch clock;
  const auto failed = [](const std::string& detail) {
    return std::unexpected("Failed to open PDF: " + detail);
  };

  auto ctx = mupdf::new_context();
  if (!ctx) return failed(ctx.error());
  auto doc = mupdf::open_document(ctx->get(), file);
  if (!doc) return failed(open_failure_detail(file, doc.error()));
  if (mupdf::needs_password(ctx->get(), doc->get())) {
    return failed("the document is encrypted and needs a password");
  }
  const auto pages = mupdf::count_pages(ctx->get(), doc->get());
  if (!pages) return failed(pages.error());

  PageQueue queue(*pages);
  std::exception_ptr helper_failure;
  std::jthread helper;
  if (*pages >= k_min_pages_for_two_workers && std::thread::hardware_concurrency() >= 2) {
    try {
      helper = std::jthread([&] {
        try {
          help(file, queue);
        } catch (...) {
          helper_failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: one worker does every page.
    }
  }
  queue.work(ctx->get(), doc->get(), PageQueue::End::front);
  if (helper.joinable()) helper.join();
  if (helper_failure) std::rethrow_exception(helper_failure);

  ExtractResult result;
  result.total_pages = static_cast<std::uint64_t>(*pages);
  TextCounts counts;
  std::string head;
  for (const PageSummary& page : queue.summaries()) {
    if (!page.extracted) continue;
    counts += page.counts;
    if (head.size() <= k_preview_bytes) head += page.head;
  }
  result.character_count = counts.characters;
  result.word_count = counts.words;
  result.text_preview = preview_of(head);
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace orvane
