// Whether a page has a text layer: whether its content, or a form it draws, shows text.
//
// A page's content is decoded a little at a time until the first text-showing operator with a
// non-empty string, following the forms it draws. Only a page or form whose resources (and those
// of the forms they hold) name a font can show text: a form without is not decoded, and a page's
// content is decoded past its first few hundred bytes only when it has one. Most pages show
// their first text sooner than a look at their resources would take.
//
// Not thread-safe: a scan belongs to the thread of its context.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/mupdf/context.h"

namespace orvane::mupdf {

class ObjectStreamReader;

class ShownTextScan {
 public:
  // `content_budget`: the decoded content bytes the whole document may take. `objects`, when
  // given, loads objects out of object streams one by one before MuPDF would.
  ShownTextScan(fz_context* ctx, pdf_document* doc, std::uint64_t content_budget,
                ObjectStreamReader* objects)
      : ctx_(ctx), doc_(doc), budget_left_(content_budget), objects_(objects) {}

  // Whether `page` (a page dictionary, with `resources` as it has or inherits them) shows text.
  // A page whose content cannot be read, or breaks the bounds on decoded content before any text,
  // shows none. Never raises.
  [[nodiscard]] bool shows_text(pdf_obj* page, pdf_obj* resources);

  ~ShownTextScan();
  ShownTextScan(const ShownTextScan&) = delete;
  ShownTextScan& operator=(const ShownTextScan&) = delete;

 private:
  enum class Found { text, none };

  pdf_obj* load(pdf_obj* obj) noexcept;
  bool may_name_fonts(pdf_obj* resources, int depth);
  bool form_may_name_fonts(int form, pdf_obj* resources, int depth);
  Found scan(pdf_obj* content, bool page_contents, pdf_obj* resources, int depth);
  Found scan_decoded(std::string_view content, pdf_obj* resources, int depth);
  Found scan_named_form(std::string_view name, pdf_obj* resources, int depth);

  fz_context* ctx_;
  pdf_document* doc_;
  std::uint64_t budget_left_;
  ObjectStreamReader* objects_;
  // By object number: whether a resource dictionary, or a form's own resources, may name a font
  // (false while it is being looked at, so that a loop ends); whether a form shows text.
  std::unordered_map<int, bool> fonts_;
  std::unordered_map<int, bool> form_fonts_;
  // By a form's object number and, for a form without resources of its own, the resources it
  // was drawn with: whether it shows text (none while it is being scanned).
  std::map<std::pair<int, pdf_obj*>, Found> forms_;
  std::uint64_t page_left_ = 0;
  // The inflater of pages' own content, made once and reset for each page (forms drawn inside a
  // page's scan have their own): its state and window are not allocated again for every page.
  struct Inflater;
  Inflater* page_inflater_ = nullptr;
};

}  // namespace orvane::mupdf
