#include "engine/extract/page_text.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/content_scan.h"
#include "engine/mupdf/text_page.h"
#include "text/text.h"

namespace orvane::extraction {
namespace {

// Runs the page object `page` through the structured-text device: its content `contents`, as
// MuPDF's own page runner does but without loading links (costly in documents full of them, and
// textless). Annotations are not the page's content and add nothing. nullptr when the content
// cannot be parsed (MuPDF recovers from syntax errors silently and only counts them in the
// cookie). A run that the page clock aborts, or that breaks a bound of `work`, is the caller's to
// see, on the clock and in `work`.
fz_stext_page* run_page_text(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* contents,
                             fz_cookie* cookie, mupdf::PageWork* work) {
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  fz_device* gate = nullptr;
  pdf_processor* processor = nullptr;
  bool ok = false;
  const auto ran = mupdf::guarded(ctx, [&] {
    fz_try(ctx) {
      fz_matrix ctm;
      text = mupdf::new_text_page(ctx, page, &ctm);
      device = fz_new_stext_device(ctx, text, &mupdf::k_text_options);
      gate = mupdf::new_work_gate(ctx, device, work);
      processor = pdf_new_run_processor(ctx, gate, ctm, "View", nullptr, nullptr, cookie);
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
      fz_drop_device(ctx, gate);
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

}  // namespace

ContentCarrier::~ContentCarrier() {
  give_back();
  pdf_drop_obj(ctx_, object_);
  fz_drop_buffer(ctx_, empty_);
}

pdf_obj* ContentCarrier::lend(fz_buffer* content) {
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

void ContentCarrier::give_back() {
  if (held_ == nullptr) return;
  // A carrier that cannot be emptied is replaced for the next page.
  std::ignore = mupdf::guarded(ctx_, [&] {
    if (holds(held_)) pdf_update_stream(ctx_, doc_, object_, empty_, 0);
  });
  held_ = nullptr;
}

bool ContentCarrier::holds(fz_buffer* buffer) {
  const int number = pdf_to_num(ctx_, object_);
  if (number <= 0 || number >= pdf_xref_len(ctx_, doc_)) return false;
  const pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, number);
  return entry != nullptr && entry->stm_buf == buffer;
}

Stop stop_of(const mupdf::PageWork& work) {
  switch (work.broken) {
    case mupdf::PageWork::Broken::page_characters:
      return Stop::too_many_characters;
    case mupdf::PageWork::Broken::document_characters:
      return Stop::over_characters;
    case mupdf::PageWork::Broken::operations:
      return Stop::too_much_work;
    case mupdf::PageWork::Broken::none:
    case mupdf::PageWork::Broken::aborted:
      break;
  }
  return Stop::none;
}

std::expected<PageSummary, Stop> summarise_page(const Worker& worker, std::size_t number,
                                                bool keep_text, DocumentBudget& budget,
                                                PageClock& clock) {
  fz_context* ctx = worker.ctx;
  struct Buffer {
    fz_context* ctx;
    fz_buffer* buffer;
    ~Buffer() { fz_drop_buffer(ctx, buffer); }
  } content{ctx, new_buffer(ctx)};
  pdf_obj* page = worker.pages[number];
  if (content.buffer == nullptr) return PageSummary{};
  ReadLimits limits{limits::k_max_page_content_bytes, &budget.content};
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
  const std::string_view decoded(reinterpret_cast<const char*>(content.buffer->data),
                                 content.buffer->len);
  if (!font_selections_are_sound(decoded)) return unread();
  if (decoded.size() > limits::k_max_page_string_bytes &&
      string_bytes(decoded) > limits::k_max_page_string_bytes) {
    return std::unexpected(Stop::too_many_characters);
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
  mupdf::PageWork work;
  work.characters_left = limits::k_max_page_characters;
  work.operations_left = limits::k_max_page_operations;
  work.document_characters = &budget.characters;
  work.cookie = &cookie;
  clock.start(worker.id, &cookie);
  struct Text {
    fz_context* ctx;
    fz_stext_page* text;
    ~Text() { fz_drop_stext_page(ctx, text); }
  } text{ctx, run_page_text(ctx, worker.doc, page, contents, &cookie, &work)};
  if (clock.stop(worker.id)) return std::unexpected(Stop::too_slow);
  if (const Stop broken = stop_of(work); broken != Stop::none) return std::unexpected(broken);
  if (text.text == nullptr) return unread();
  std::string piece = piece_of(*text.text);
  PageSummary summary;
  summary.content_bytes = content_bytes;
  summary.characters = work.characters;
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

}  // namespace orvane::extraction
