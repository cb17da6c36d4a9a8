// OCR of a document's pages on several threads: each worker opens its own copy of the document
// and starts its own Tesseract, and takes the next page as it finishes one, so that only one
// rendered page per worker is ever held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/page_image.h"
#include "engine/ocr/recognizer.h"
#include "engine/ocr/scan_layout.h"

namespace orvane::ocr {

struct PageResult {
  enum class Outcome { read, has_text, skipped };
  std::uint32_t index = 0;  // from 0
  Outcome outcome = Outcome::read;
  PageWords words;               // read: the page's words (none for a blank page)
  mupdf::PageMaps maps;          // read: where the image's pixels are on the page
  std::vector<PixelRule> rules;  // read: the rules drawn on the page, in the image's pixels
  std::string note;              // skipped: why, in words
};

struct ReadRequest {
  std::filesystem::path file;
  std::string password;
  std::vector<std::uint32_t> pages;  // from 0, each once
  LanguageData languages;
  bool force = false;  // read pages that have a text layer too
  ProgressSink* progress = nullptr;
};

// The pages of `request`, in its order. A page that cannot be rendered or read is skipped with
// a note and the others go on. Errors: the document cannot be opened (its kind), or Tesseract
// cannot start (internal).
[[nodiscard]] std::expected<std::vector<PageResult>, Error> read_pages(const ReadRequest& request);

}  // namespace orvane::ocr
