// One page through MuPDF's structured-text device: its content read and checked, run by the
// interpreter as MuPDF's own page runner does, and its text summarised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/extract/page_content.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/work_gate.h"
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

// What the pages of one document may still use, shared by every worker.
struct DocumentBudget {
  explicit DocumentBudget(std::uint64_t content_bytes,
                          std::uint64_t characters_left = limits::k_max_document_characters)
      : content(content_bytes), characters(characters_left) {}
  ContentBudget content;
  std::atomic<std::uint64_t> characters;
};

struct PageSummary {
  bool extracted = false;
  TextCounts counts;
  std::string head;  // the first bytes of the page's piece, as many as a preview can need
  std::string text;  // the whole piece, when it is kept
  std::uint64_t content_bytes = 0;  // of decoded content read for the page
  std::uint64_t characters = 0;     // shown by the page
};

struct Worker {
  fz_context* ctx;
  pdf_document* doc;
  const std::vector<pdf_obj*>& pages;  // every page of the document, as its parent lists it
  int id;                              // its slot on the clock
  ContentCarrier& carrier;
};

// A page's summary (`number` from 0): nothing when its content cannot be read, decompressed or
// parsed; the Stop of the bound it breaks otherwise.
std::expected<PageSummary, Stop> summarise_page(const Worker& worker, std::size_t number,
                                                bool keep_text, DocumentBudget& budget,
                                                PageClock& clock);

// Why a page run through `work` was stopped, as a Stop; Stop::none when it was not.
Stop stop_of(const mupdf::PageWork& work);

}  // namespace orvane::extraction
