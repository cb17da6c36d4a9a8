// Text extraction: every page through MuPDF's structured-text device, in content order.
//
// Each page is turned into its text plus one line feed and summarised at once (counts and the
// first bytes for the preview), so the document text never has to be held whole. Because every
// page's piece ends in a line feed, no word spans two pieces and the pieces' counts simply add up.
// Documents of several pages are shared by several workers, each with its own context and its own
// copy of the document, each on its own part of the pages; the summaries are put back in page
// order. The parts: a page's content (extract/page_content), its text (extract/page_text), the
// queue of pages (extract/page_queue) and the workers after the first (extract/page_workers).
#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/extract/page_queue.h"
#include "engine/extract/page_workers.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/ocr/ocr_text.h"
#include "engine/page_ranges.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"
#include "engine/text_source.h"
#include "engine/text_stats.h"
#include "platform/workers.h"

namespace orvane {
namespace {

using extraction::PageLayout;
using extraction::PageQueue;
using extraction::PageSummary;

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
  workers::Crew crew(extraction::workers_for(numbers.size(), identity.size));
  PageQueue queue(std::move(numbers), keep_text, progress, limits::content_budget(identity.size),
                  crew.size());
  std::optional<PageLayout> layout;
  if (crew.size() > 1) layout = extraction::layout_of(ctx, doc, source);
  const std::vector<pdf_obj*> objects = extraction::page_objects(source);
  crew.run([&](std::size_t id, std::size_t) {
    if (id == 0) {
      queue.work(ctx, doc, objects, 0);
      return;
    }
    try {
      extraction::help(file, identity, options.password, pages, layout, queue, id);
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

// read_text keeping the texts, and with `options.ocr` the pages that gave none read by OCR.
Outcome<DocumentText> read_text_with_ocr(const std::filesystem::path& file,
                                         const std::optional<std::string>& selection,
                                         const RunOptions& options) {
  if (!options.ocr) return read_text(file, selection, true, options);
  const Stopwatch clock;
  // Progress counts the pages OCR reads, which take nearly all the time.
  RunOptions quiet = options;
  quiet.progress = nullptr;
  auto text = read_text(file, selection, true, quiet);
  if (!text) return text;
  if (auto read = ocr::add_ocr_text(file, options, *text); !read) {
    return std::unexpected(std::move(read.error()));
  }
  text->record.elapsed_ms = clock.elapsed_ms();
  return text;
}

}  // namespace

Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path& file,
                                        const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&]() -> Outcome<ExtractResult> {
    // OCR needs the pages' texts to tell which pages gave none.
    auto text = options.ocr ? read_text_with_ocr(file, std::nullopt, options)
                            : read_text(file, std::nullopt, false, options);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::move(text->record);
  });
}

Outcome<DocumentText> extract_document_text(const std::filesystem::path& file,
                                            const std::optional<std::string>& pages,
                                            const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&] { return read_text_with_ocr(file, pages, options); });
}

}  // namespace orvane
