// One page through MuPDF's structured-text device: its content read and checked, run by the
// interpreter as MuPDF's own page runner does, and its text summarised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/extract/page_content.h"
#include "engine/mupdf/context.h"
#include "engine/page_clock.h"
#include "engine/text_stats.h"

namespace orvane::extraction {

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
  ~ContentCarrier();

  // The carrier holding `content` until give_back(); nullptr when it cannot be had.
  pdf_obj* lend(fz_buffer* content);

  // Lets go of the content lent last (the carrier keeps an empty buffer).
  void give_back();

 private:
  // Whether the carrier is still in the document and holds `buffer`. Throws MuPDF errors.
  bool holds(fz_buffer* buffer);

  fz_context* ctx_;
  pdf_document* doc_;
  pdf_obj* object_ = nullptr;
  fz_buffer* empty_ = nullptr;
  fz_buffer* held_ = nullptr;
};

struct PageSummary {
  bool extracted = false;
  TextCounts counts;
  std::string head;  // the first bytes of the page's piece, as many as a preview can need
  std::string text;  // the whole piece, when it is kept
  std::uint64_t content_bytes = 0;  // of decoded content read for the page
};

struct Worker {
  fz_context* ctx;
  pdf_document* doc;
  const std::vector<pdf_obj*>& pages;  // every page of the document, as its parent lists it
  int id;                              // its slot on the clock
  ContentCarrier& carrier;
};

// A page's summary (`number` from 0): nothing when its content cannot be read, decompressed or
// parsed; Stop::too_large, Stop::over_budget or Stop::too_slow when it breaks a bound.
std::expected<PageSummary, Stop> summarise_page(const Worker& worker, std::size_t number,
                                                bool keep_text, ContentBudget& budget,
                                                PageClock& clock);

}  // namespace orvane::extraction
