// The PDF engine: its operations on PDF files named by path. Their records and JSON are in
// records.h, the display form of paths and file stems in paths.h, the errors in error.h.
//
// Every operation blocks the calling thread and returns either its record or an Error: a kind and
// a message made of the operation's fixed beginning and a detail. No operation prints, keeps
// state between calls or throws. Operations may run on several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/paths.h"
#include "engine/records.h"

namespace orvane {

// Told how far a long operation has come: `done` of `total` units (pages for split and extract,
// input files for merge, steps for compress). Calls come one at a time, possibly from the
// engine's worker threads, with `done` never decreasing; the sink must not call the engine.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
};

// How pages are read by OCR (Tesseract).
struct OcrOptions {
  // Tesseract's language names joined by +, such as "eng+deu". English alone is built into the
  // program; other languages come from an installed tessdata folder.
  std::string languages = "eng";
  std::filesystem::path tessdata;  // the folder of *.traineddata files; empty: the usual places
  bool force = false;              // read pages that already have a text layer too
};

// Compress's image mode. Lossless changes no image. The other levels resample the images that
// the pages draw at more than 1.5 times the level's resolution down to it, encoding photographs
// and scans as JPEG at the level's quality and graphics losslessly: print 300 ppi quality 80,
// ebook 150 ppi quality 65, screen 72 ppi quality 60.
enum class ImageLevel { lossless, print, ebook, screen };

struct ImageOptions {
  ImageLevel level = ImageLevel::lossless;
  std::optional<int> ppi;           // in place of the level's resolution (not at lossless)
  std::optional<int> jpeg_quality;  // 1 to 100, in place of the level's (not at lossless)
  // Tries the settings from `level` down (lossless, print, ebook at quality 80 and 65, screen),
  // keeping the first output at or under this size, else the smallest; `ppi` and
  // `jpeg_quality` are not used then.
  std::optional<std::uint64_t> target_size_bytes;
};

// "lossless", "print", "ebook", "screen"; and back (nullopt for any other text).
[[nodiscard]] std::string_view image_level_name(ImageLevel level);
[[nodiscard]] std::optional<ImageLevel> image_level_named(std::string_view name);

// A size as people write it: a number of bytes, or a decimal number followed by KB, MB or GB
// (powers of 1000) or KiB, MiB, GiB (powers of 1024), letter case ignored: "5MB", "800KB",
// "1.5 MB". nullopt for anything else, and for zero.
[[nodiscard]] std::optional<std::uint64_t> parse_size(std::string_view text);

struct RunOptions {
  // Opens inputs that need a user (or owner) password; empty: none is given. Never part of a
  // message or a record. A password that does not open the file fails with the operation's fixed
  // beginning and "the password is not correct".
  std::string password;
  ProgressSink* progress = nullptr;  // not owned; may be null
  // Text extraction reads the pages that have no text layer (scans) by OCR; absent: such pages
  // give no text.
  std::optional<OcrOptions> ocr;
  // Compress only: absent, compress is lossless and its record has no image members.
  std::optional<ImageOptions> images;
  // Not owned; may be null. Once set, the tables operation stops within a fraction of a second
  // and fails with ErrorKind::cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Inspect only: also count the pages that have no text layer. A page has one when its content,
  // or a form it draws, shows text.
  bool count_text_layers = false;
};

// Page count, size, header version and encryption flag of one file. A file that needs a password
// still inspects without one, as far as its structure allows.
// Errors: "Cannot read file metadata: ..." or "Failed to parse PDF: ...".
[[nodiscard]] Outcome<InfoResult> inspect_pdf(const std::filesystem::path& file,
                                              const RunOptions& options = {});

// One input of a merge: a file and the pages to take from it, in the page-range grammar of split
// (absent: every page).
struct MergeInput {
  MergeInput(std::filesystem::path input, std::optional<std::string> selection = std::nullopt)
      : file(std::move(input)), pages(std::move(selection)) {}
  std::filesystem::path file;
  std::optional<std::string> pages;
};

// The chosen pages of every input, in input order, into one new PDF at `output`, written without
// encryption; `total_pages` counts the pages taken, and an input whose range selects nothing adds
// no page. Errors: "At least one PDF file is required to merge", "Failed to open <path>: ...",
// "Failed to save merged PDF: ...", "Cannot read saved file: ...". No output is written when an
// input fails to load.
[[nodiscard]] Outcome<MergeResult> merge_pdfs(const std::vector<MergeInput>& inputs,
                                              const std::filesystem::path& output,
                                              const RunOptions& options = {});

// One standalone PDF per selected page in `output_dir` (created first), written without
// encryption. `pages` absent selects every page; present, it is a page-range text such as
// "1-3, 5" (never rejected).
// Errors: "Cannot create output dir: ...", "Failed to load PDF: ...", "Failed saving page N: ...".
[[nodiscard]] Outcome<SplitResult> split_pdf(const std::filesystem::path& file,
                                             const std::filesystem::path& output_dir,
                                             const std::optional<std::string>& pages,
                                             const RunOptions& options = {});

// A lossless, never larger copy of `file` at `output` (which may be `file` itself); an encrypted
// input keeps its encryption (and so its passwords). With `options.images`, the images may be
// resampled (still never larger), and nothing else changes.
// Errors: "Cannot read file size: ...", "Failed to parse PDF: ...",
// "Failed to save compressed PDF: ...", "Cannot read compressed file: ...".
[[nodiscard]] Outcome<CompressResult> compress_pdf(const std::filesystem::path& file,
                                                   const std::filesystem::path& output,
                                                   const RunOptions& options = {});

// Text of every page with character and word counts and a preview of at most 300 bytes + "...".
// Errors: "Failed to open PDF: ...".
[[nodiscard]] Outcome<ExtractResult> extract_pdf_text(const std::filesystem::path& file,
                                                      const RunOptions& options = {});

// extract_pdf_text keeping every chosen page's text: `pages` chooses as split's page ranges do
// (absent: every page). With every page chosen, the record equals extract_pdf_text's and the
// pages' texts, joined, are the text it counts. Errors: "Failed to open PDF: ...".
[[nodiscard]] Outcome<DocumentText> extract_document_text(const std::filesystem::path& file,
                                                          const std::optional<std::string>& pages,
                                                          const RunOptions& options = {});

// The chosen pages' texts with a form feed between two pages, as a text file holds them.
[[nodiscard]] std::string joined_text(const DocumentText& text);

// Writes `text` to `output` (created or replaced only once it is complete).
// Errors: "Failed to save text: ...".
[[nodiscard]] Outcome<void> save_text(std::string_view text, const std::filesystem::path& output);

// The tables of the pages `pages` selects (a page-range text as split takes it; absent: every
// page), in document order: ruled grids and columns of aligned text; a table continued on the next
// page is one table. Text-based PDFs only: a scanned page without a text layer gives no table.
// A page whose content cannot be read gives none and the others still count.
// Errors: "Failed to open PDF: ...".
[[nodiscard]] Outcome<TablesResult> extract_pdf_tables(const std::filesystem::path& file,
                                                       const std::optional<std::string>& pages,
                                                       const RunOptions& options = {});

// A table as RFC 4180 CSV: UTF-8, CRLF after every row, fields quoted where needed.
[[nodiscard]] std::string table_csv(const Table& table);

// The file name of each table: "<stem>_p<page>_t<n>.csv" (n counts the tables that start on one
// page), numbers zero-padded so that the names sort in document order.
[[nodiscard]] std::vector<std::string> table_file_names(const TablesResult& result,
                                                        std::string_view stem);

// Writes every table as its CSV file into `dir` (created first), each under a temporary name and
// renamed into place; the paths written, in display form.
// Errors: "Cannot create output dir: ...", "Failed saving table <name>: ...".
[[nodiscard]] Outcome<std::vector<std::string>> save_tables_csv(const TablesResult& result,
                                                                const std::filesystem::path& dir,
                                                                std::string_view stem);

// ---- OCR ----------------------------------------------------------------------------------------

// A searchable copy of `file` at `output` (which may be `file` itself): the pages `pages` selects
// (a page-range text as split takes it; absent: every page) that have no text layer get one, an
// invisible layer of the words OCR reads, placed over their images. The input's bytes are kept
// as they are and the text layers follow them as an update, so that every page looks exactly as
// before and links, outlines, forms and metadata stay. A page that cannot be rendered or read is
// skipped with a note, and the others go on.
// Errors: "Failed to open PDF: ...", "OCR failed: ..." (Tesseract or its language data),
// "Failed to save searchable PDF: ...".
[[nodiscard]] Outcome<OcrResult> ocr_pdf(const std::filesystem::path& file,
                                         const std::filesystem::path& output,
                                         const std::optional<std::string>& pages,
                                         const OcrOptions& ocr, const RunOptions& options = {});
// ---- Pages: images of them, and their order and rotation ----------------------------------------

enum class ImageFormat { png, jpeg };
enum class ImageColour { rgb, gray };

// How pages are drawn. `dpi` is 1..600; `fit_pixels`, when not 0, instead scales each page so
// that its longer side is that many pixels (thumbnails). A page of more than `max_pixels` pixels
// is not drawn: the render fails naming the page and the limit; with `shrink_to_limit`, it is
// drawn at the largest resolution within the limit instead.
struct RenderSettings {
  std::uint32_t dpi = 150;
  ImageFormat format = ImageFormat::png;
  ImageColour colour = ImageColour::rgb;
  std::uint32_t fit_pixels = 0;
  std::uint64_t max_pixels = 50'000'000;
  bool shrink_to_limit = false;
  int jpeg_quality = 85;  // 1..100
};

inline constexpr std::uint32_t k_min_render_dpi = 1;
inline constexpr std::uint32_t k_max_render_dpi = 600;

// One page drawn in memory.
struct PageImage {
  std::uint64_t page = 0;  // from 1
  std::uint64_t total_pages = 0;
  double width_points = 0.0;  // the page as shown (its rotation applied)
  double height_points = 0.0;
  std::uint32_t width_pixels = 0;
  std::uint32_t height_pixels = 0;
  double dpi = 0.0;  // the resolution drawn at
  ImageFormat format = ImageFormat::png;
  std::string bytes;  // the PNG or JPEG file
};

// The pages that `pages` selects (split's page-range grammar; absent: every page) drawn as image
// files "<stem>_page_NNN.png" (or ".jpg") in `output_dir` (created first), pages on several
// threads at once. A failed render leaves none of its files behind.
// Errors: "Cannot create output dir: ...", "Failed to open PDF: ...", "No page selected: ...",
// "Invalid render settings: ...", "Failed rendering page N: ..." (a page beyond max_pixels
// among them).
[[nodiscard]] Outcome<RenderResult> render_pdf(const std::filesystem::path& file,
                                               const std::filesystem::path& output_dir,
                                               const std::optional<std::string>& pages,
                                               const RenderSettings& settings,
                                               const RunOptions& options = {});

// Page `page` (from 1) drawn in memory. Errors: "Failed to open PDF: ...",
// "Invalid render settings: ...", "No page N: the document has M pages",
// "Failed rendering page N: ...".
[[nodiscard]] Outcome<PageImage> render_pdf_page(const std::filesystem::path& file,
                                                 std::uint64_t page, const RenderSettings& settings,
                                                 const RunOptions& options = {});

// The pages that `pages` selects (absent: every page) drawn in memory, in page order.
// The errors of render_pdf_page.
[[nodiscard]] Outcome<std::vector<PageImage>> render_pdf_pages(
    const std::filesystem::path& file, const std::optional<std::string>& pages,
    const RenderSettings& settings, const RunOptions& options = {});

// The document at `output` (which may be `file`) with the pages `pages` selects (split's grammar)
// turned clockwise by `angle` (90, 180 or 270) on top of their own rotation. Everything else is
// kept; an encrypted input keeps its encryption. Errors: "Invalid angle: ...",
// "Failed to open PDF: ...", "No page selected: ...", "Failed to save PDF: ...".
[[nodiscard]] Outcome<PagesResult> rotate_pdf_pages(const std::filesystem::path& file,
                                                    const std::filesystem::path& output,
                                                    const std::string& pages, int angle,
                                                    const RunOptions& options = {});

// The document without the pages `pages` selects. Bookmarks that opened a removed page open
// nothing (and go when they have no children), links to removed pages and named destinations of
// them go, and so do the form fields of their widgets. Errors: "Failed to open PDF: ...",
// "No page selected: ...", "Cannot delete every page: ...", "Failed to save PDF: ...".
[[nodiscard]] Outcome<PagesResult> delete_pdf_pages(const std::filesystem::path& file,
                                                    const std::filesystem::path& output,
                                                    const std::string& pages,
                                                    const RunOptions& options = {});

// The document with its pages in `order` (see parse_page_order): a page may come more than once
// (each later copy with annotations and fields of its own), and pages left out are removed as
// delete_pdf_pages removes them. Errors: "Failed to open PDF: ...", "Invalid page order: ...",
// "Failed to save PDF: ...".
[[nodiscard]] Outcome<PagesResult> reorder_pdf_pages(const std::filesystem::path& file,
                                                     const std::filesystem::path& output,
                                                     const std::string& order,
                                                     const RunOptions& options = {});

// The pages (from 1, ascending, each once) of a `total`-page document that the page-range text
// `ranges` selects, as split, render, rotate and delete read it; never an error.
[[nodiscard]] std::vector<std::uint32_t> selected_pages(std::string_view ranges,
                                                        std::uint32_t total);

// One page of an arrangement: the input page it shows (from 1) and the degrees (0, 90, 180 or
// 270) it is turned clockwise on top of its own rotation.
struct PageChoice {
  std::uint32_t page = 0;
  int turn = 0;
};

// The document with exactly the pages `pages` lists, in that order, each turned as it says: a
// reorder, rotate and delete in one (the dashboard's Pages card). Pages left out are removed as
// delete_pdf_pages removes them. Errors: "Failed to open PDF: ...",
// "Invalid page arrangement: ...", "Failed to save PDF: ...".
[[nodiscard]] Outcome<PagesResult> arrange_pdf_pages(const std::filesystem::path& file,
                                                     const std::filesystem::path& output,
                                                     const std::vector<PageChoice>& pages,
                                                     const RunOptions& options = {});

// A page order such as "3,1,2,2,10-8,12-" for a document of `total` pages: numbers and ranges,
// comma separated, each range ascending or descending ("12-" runs to the last page, "-3" from the
// first), repeats kept. The pages from 1, in order; the error names the part that is not a page
// of the document, or says that the order is empty.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> parse_page_order(
    std::string_view text, std::uint32_t total);

}  // namespace orvane
