// The records the operations return, and their JSON as every front end shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct InfoResult {
  std::string file_name;
  std::uint64_t total_pages = 0;
  std::uint64_t file_size_bytes = 0;
  std::string pdf_version;
  bool is_encrypted = false;
  // Pages that show no text (scans, for OCR); only when asked for, and the document's pages
  // could be read. JSON: pages_without_text_layer, after the members above.
  std::optional<std::uint64_t> pages_without_text_layer;
};

struct MergeResult {
  std::uint64_t input_files_count = 0;
  std::uint64_t total_pages = 0;
  std::string output_file;
  std::uint64_t output_size_bytes = 0;
  double elapsed_ms = 0.0;
};

struct SplitResult {
  std::string source_file;
  std::vector<std::string> generated_files;
  double elapsed_ms = 0.0;
};

// What compress's image mode did: the settings of the output it kept and its images.
struct ImageSummary {
  std::string level;         // "lossless", "print", "ebook" or "screen"
  int ppi = 0;               // the resolution images were resampled to; 0 at lossless
  int jpeg_quality = 0;      // 0 at lossless
  std::uint64_t images = 0;  // image XObjects the pages draw (not counted at lossless)
  std::uint64_t images_resampled = 0;
  std::optional<std::uint64_t> target_size_bytes;
  bool target_met = false;         // the output is at or under the target size
  std::vector<std::string> notes;  // images kept for a bound; not part of the JSON record
};

struct CompressResult {
  std::uint64_t original_size_bytes = 0;
  std::uint64_t compressed_size_bytes = 0;
  std::uint64_t bytes_saved = 0;
  double compression_ratio_percent = 0.0;
  double elapsed_ms = 0.0;
  std::optional<ImageSummary> images;  // only when an image option was given; JSON: image_level,
                                       // image_ppi, jpeg_quality, images_found, images_resampled
                                       // (target_size_bytes, target_met with a target)
};

struct ExtractResult {
  std::uint64_t total_pages = 0;
  std::uint64_t character_count = 0;
  std::uint64_t word_count = 0;
  std::string text_preview;
  double elapsed_ms = 0.0;
};

// One table: rows of cell texts, the header first; every row has as many cells as the table has
// columns ("" for a blank cell). Cell texts are the characters as printed; a cell written over
// several lines is one text with a space where the lines break.
struct Table {
  std::uint64_t first_page = 0;  // from 1; a table continued over pages names its first and last
  std::uint64_t last_page = 0;
  std::vector<std::vector<std::string>> rows;
};

struct TablesResult {
  std::string source_file;
  std::uint64_t total_pages = 0;
  std::uint64_t pages_scanned = 0;
  std::vector<Table> tables;  // in document order
  double elapsed_ms = 0.0;
};

// The text of one page as extraction reads it: its text lines, each closed by a line feed, and
// one more line feed; a form feed in it is given as a line feed, so that form feeds can separate
// pages. Empty, with `extracted` false, when the page's content cannot be read.
// A searchable PDF made by OCR.
struct OcrResult {
  std::string source_file;
  std::string output_file;
  std::uint64_t total_pages = 0;
  std::uint64_t pages_read = 0;       // read by OCR (a blank one among them gives no words)
  std::uint64_t pages_with_text = 0;  // left as they were: they have a text layer
  std::uint64_t word_count = 0;       // words added
  std::uint64_t original_size_bytes = 0;
  std::uint64_t output_size_bytes = 0;
  std::vector<std::string> notes;  // pages skipped, and why: "page 7: too large to render (...)"
  double elapsed_ms = 0.0;
};

struct PageText {
  std::uint64_t page = 0;  // from 1
  bool extracted = false;
  std::string text;
};

struct DocumentText {
  ExtractResult record;         // counts and preview of the chosen pages' text
  std::vector<PageText> pages;  // the chosen pages, ascending
};

struct RenderResult {
  std::string source_file;
  std::vector<std::string> generated_files;  // in page order
  std::uint64_t total_pages = 0;             // of the document
  std::uint32_t dpi = 0;
  std::string format;  // "png" or "jpeg"
  double elapsed_ms = 0.0;
};

// The record of rotate, delete and reorder: the input's and the output's page counts, and how
// many pages the operation turned, removed, or (reorder) placed where they were not.
struct PagesResult {
  std::string source_file;
  std::string output_file;
  std::uint64_t input_pages = 0;
  std::uint64_t total_pages = 0;
  std::uint64_t changed_pages = 0;
  std::uint64_t output_size_bytes = 0;
  double elapsed_ms = 0.0;
};

// Record JSON: members in record order, doubles in shortest round-trip form with ".0".
// Compact: no white space at all. Indented: two spaces per level, no final line feed.
[[nodiscard]] std::string to_compact_json(const InfoResult& record);
[[nodiscard]] std::string to_compact_json(const MergeResult& record);
[[nodiscard]] std::string to_compact_json(const SplitResult& record);
[[nodiscard]] std::string to_compact_json(const CompressResult& record);
[[nodiscard]] std::string to_compact_json(const ExtractResult& record);
[[nodiscard]] std::string to_compact_json(const TablesResult& record);
[[nodiscard]] std::string to_compact_json(const RenderResult& record);
[[nodiscard]] std::string to_compact_json(const PagesResult& record);
[[nodiscard]] std::string to_indented_json(const InfoResult& record);
[[nodiscard]] std::string to_indented_json(const MergeResult& record);
[[nodiscard]] std::string to_indented_json(const SplitResult& record);
[[nodiscard]] std::string to_indented_json(const CompressResult& record);
[[nodiscard]] std::string to_indented_json(const ExtractResult& record);
[[nodiscard]] std::string to_compact_json(const OcrResult& record);
[[nodiscard]] std::string to_indented_json(const OcrResult& record);
[[nodiscard]] std::string to_indented_json(const TablesResult& record);
[[nodiscard]] std::string to_indented_json(const RenderResult& record);
[[nodiscard]] std::string to_indented_json(const PagesResult& record);

// {"error":"<message>"} with JSON escaping.
[[nodiscard]] std::string error_json(std::string_view message);

}  // namespace orvane
