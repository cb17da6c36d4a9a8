// Text from OCR for the engine's text extraction and table finder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/ocr/recognizer.h"

namespace orvane::ocr {

// A page's words as extraction gives a page's text: the words of each line with one space
// between them, a line feed after each line, and one more after the page.
[[nodiscard]] std::string page_text(const PageWords& page);

// Reads by OCR (with `options.ocr`) every page of `text` that gave no text, fills in their texts
// and counts the record again. Errors: "OCR failed: ..." (language data not found, Tesseract
// cannot start), or the document cannot be opened again.
[[nodiscard]] std::expected<void, Error> add_ocr_text(const std::filesystem::path& file,
                                                      const RunOptions& options,
                                                      DocumentText& text);

// The error for a failure to find language data or start Tesseract.
[[nodiscard]] Error ocr_error(ErrorKind kind, const std::string& detail);

}  // namespace orvane::ocr
