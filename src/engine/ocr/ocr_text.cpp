#include "engine/ocr/ocr_text.h"

#include <algorithm>

#include "engine/failure.h"
#include "engine/ocr/page_reader.h"
#include "engine/text_stats.h"

namespace orvane::ocr {
namespace {

bool is_blank(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; });
}

}  // namespace

std::string page_text(const PageWords& page) {
  std::string text;
  for (const Line& line : page.lines) {
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      if (i != 0) text += ' ';
      text += line.words[i].text;
    }
    text += '\n';
  }
  text += '\n';
  return text;
}

Error ocr_error(ErrorKind kind, const std::string& detail) {
  return Error{kind, "OCR failed: " + detail};
}

std::expected<void, Error> add_ocr_text(const std::filesystem::path& file,
                                        const RunOptions& options, DocumentText& text) {
  if (!options.ocr) return {};
  ReadRequest request;
  std::vector<std::size_t> slots;  // of text.pages, for each page read
  for (std::size_t i = 0; i < text.pages.size(); ++i) {
    if (!is_blank(text.pages[i].text)) continue;
    request.pages.push_back(static_cast<std::uint32_t>(text.pages[i].page - 1));
    slots.push_back(i);
  }
  if (request.pages.empty()) return {};
  auto languages = find_language_data({options.ocr->languages, options.ocr->tessdata});
  if (!languages) return std::unexpected(ocr_error(ErrorKind::not_found, languages.error()));
  request.file = file;
  request.password = options.password;
  request.languages = std::move(*languages);
  request.force = options.ocr->force;
  request.progress = options.progress;
  auto read = read_pages(request);
  if (!read) {
    const bool tesseract = read.error().kind == ErrorKind::internal;
    return with_prefix(tesseract ? "OCR failed: " : "Failed to open PDF: ",
                       std::move(read.error()));
  }
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const PageResult& result = (*read)[k];
    if (result.outcome != PageResult::Outcome::read) continue;
    PageText& page = text.pages[slots[k]];
    page.text = page_text(result.words);
    page.extracted = true;
  }
  TextCounts counts;
  std::string head;
  for (const PageText& page : text.pages) {
    if (!page.extracted) continue;
    counts += count_text(page.text);
    if (head.size() <= k_preview_bytes) head += page.text.substr(0, k_preview_bytes + 4);
  }
  text.record.character_count = counts.characters;
  text.record.word_count = counts.words;
  text.record.text_preview = preview_of(head);
  return {};
}

}  // namespace orvane::ocr
