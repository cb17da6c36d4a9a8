// The searchable PDF: the pages read on the workers, then their text layers added to one
// document and written after the input's own bytes.
#include <algorithm>

#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/read_back.h"
#include "engine/mupdf/text_layer_writer.h"
#include "engine/ocr/ocr_text.h"
#include "engine/ocr/page_reader.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/stopwatch.h"
#include "engine/text_source.h"

namespace orvane {
namespace {

Outcome<OcrResult> make_searchable(const std::filesystem::path& file,
                                   const std::filesystem::path& output,
                                   const std::optional<std::string>& pages, const OcrOptions& ocr,
                                   const RunOptions& options) {
  const Stopwatch clock;
  auto languages = ocr::find_language_data({ocr.languages, ocr.tessdata});
  if (!languages) {
    return std::unexpected(ocr::ocr_error(ErrorKind::not_found, languages.error()));
  }
  auto source = open_text_source(file, options.password);
  if (!source) return with_prefix("Failed to open PDF: ", std::move(source.error()));
  int count = 0;
  if (auto counted =
          mupdf::guarded(source->ctx.get(),
                         [&] { count = pdf_count_pages(source->ctx.get(), source->doc.get()); });
      !counted) {
    return error_of(ErrorKind::damaged, "Failed to open PDF: " + counted.error().message);
  }

  ocr::ReadRequest request;
  request.file = file;
  request.password = options.password;
  for (const std::uint32_t page : select_pages(pages, static_cast<std::uint32_t>(count))) {
    request.pages.push_back(page - 1);
  }
  request.languages = std::move(*languages);
  request.force = ocr.force;
  request.progress = options.progress;
  auto read = ocr::read_pages(request);
  if (!read) {
    const bool tesseract = read.error().kind == ErrorKind::internal;
    return with_prefix(tesseract ? "OCR failed: " : "Failed to open PDF: ",
                       std::move(read.error()));
  }

  OcrResult result;
  result.source_file = display_path(file);
  result.output_file = display_path(output);
  result.total_pages = static_cast<std::uint64_t>(count);
  result.original_size_bytes = source->identity.size;
  mupdf::TextLayerWriter writer(source->ctx.get(), source->doc.get());
  for (const ocr::PageResult& page : *read) {
    switch (page.outcome) {
      case ocr::PageResult::Outcome::has_text:
        ++result.pages_with_text;
        break;
      case ocr::PageResult::Outcome::skipped:
        result.notes.push_back(page.note);
        break;
      case ocr::PageResult::Outcome::read: {
        ++result.pages_read;
        if (auto added = writer.add(static_cast<int>(page.index), page.words, page.maps.to_user);
            !added) {
          return error_of(ErrorKind::io,
                          "Failed to save searchable PDF: " + std::string(added.error()));
        }
        for (const ocr::Line& line : page.words.lines) result.word_count += line.words.size();
        break;
      }
    }
  }

  AtomicOutput out(output);
  auto opened = out.open();
  if (!opened)
    return error_of(ErrorKind::io, "Failed to save searchable PDF: " + std::string(opened.error()));
  if (auto saved = mupdf::save_with_update(source->ctx.get(), source->doc.get(), file, *opened,
                                           out.temp_path());
      !saved) {
    return error_of(ErrorKind::io, "Failed to save searchable PDF: " + std::string(saved.error()));
  }
  if (std::fflush(*opened) != 0) {
    return error_of(ErrorKind::io, "Failed to save searchable PDF: cannot write output");
  }
  if (auto checked = mupdf::check_read_back(out.temp_path(), static_cast<std::uint64_t>(count),
                                            options.password);
      !checked) {
    return error_of(ErrorKind::internal, "Failed to save searchable PDF: " + checked.error());
  }
  source->doc.reset();  // closes the input before the output may replace it
  if (auto committed = out.commit(); !committed) {
    return error_of(ErrorKind::io,
                    "Failed to save searchable PDF: " + std::string(committed.error()));
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(output, error);
  result.output_size_bytes = error ? 0 : size;
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<OcrResult> ocr_pdf(const std::filesystem::path& file, const std::filesystem::path& output,
                           const std::optional<std::string>& pages, const OcrOptions& ocr,
                           const RunOptions& options) {
  return sealed("OCR failed: ", [&] { return make_searchable(file, output, pages, ocr, options); });
}

}  // namespace orvane
