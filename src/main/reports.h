// Every line the command line prints, rendered to strings (each line ends in one line feed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace orvane::cli {

[[nodiscard]] std::string render_banner(std::uint16_t port, bool colour);
[[nodiscard]] std::string render_error_line(std::string_view message, bool colour);

[[nodiscard]] std::string render_merge_announcement(std::size_t input_count,
                                                    const std::filesystem::path& output,
                                                    bool colour);
[[nodiscard]] std::string render_merge_report(const MergeResult& result, bool colour);

[[nodiscard]] std::string render_split_announcement(const std::filesystem::path& file,
                                                    const std::filesystem::path& output_dir,
                                                    bool colour);
[[nodiscard]] std::string render_split_report(const SplitResult& result, bool colour);

[[nodiscard]] std::string render_compress_announcement(const std::filesystem::path& file,
                                                       bool colour);
[[nodiscard]] std::string render_compress_report(const CompressResult& result,
                                                 const std::filesystem::path& output, bool colour);

[[nodiscard]] std::string render_extract_announcement(const std::filesystem::path& file,
                                                      bool colour);
[[nodiscard]] std::string render_extract_report(const ExtractResult& result, bool colour);

[[nodiscard]] std::string render_tables_announcement(const std::filesystem::path& file,
                                                     const std::filesystem::path& output_dir,
                                                     bool colour);
// `files` are the CSV files written, one per table of `result`, in the same order.
[[nodiscard]] std::string render_tables_report(const TablesResult& result,
                                               const std::vector<std::string>& files, bool colour);

[[nodiscard]] std::string render_info_report(const InfoResult& result, bool colour);

[[nodiscard]] std::string render_ocr_announcement(const std::filesystem::path& file, bool colour);
[[nodiscard]] std::string render_ocr_report(const OcrResult& result, bool colour);
[[nodiscard]] std::string render_render_announcement(const std::filesystem::path& file,
                                                     const std::filesystem::path& output_dir,
                                                     std::uint32_t dpi, bool colour);
[[nodiscard]] std::string render_render_report(const RenderResult& result, bool colour);

// `angle` in degrees, clockwise.
[[nodiscard]] std::string render_rotate_announcement(const std::filesystem::path& file, int angle,
                                                     bool colour);
[[nodiscard]] std::string render_rotate_report(const PagesResult& result, bool colour);
[[nodiscard]] std::string render_delete_announcement(const std::filesystem::path& file,
                                                     bool colour);
[[nodiscard]] std::string render_delete_report(const PagesResult& result, bool colour);
[[nodiscard]] std::string render_reorder_announcement(const std::filesystem::path& file,
                                                      bool colour);
[[nodiscard]] std::string render_reorder_report(const PagesResult& result, bool colour);

// After a merge or split given a password: the output files carry no encryption.
[[nodiscard]] std::string render_unencrypted_note(bool colour);
// After an extract with -o FILE: where the whole text went.
[[nodiscard]] std::string render_text_saved(const std::filesystem::path& output, bool colour);

// Number formats of the reports.
[[nodiscard]] std::string kb_whole(std::uint64_t bytes);
[[nodiscard]] std::string kb_one_decimal(std::uint64_t bytes);
[[nodiscard]] std::string two_decimals(double value);

// ---- Runs over several inputs -------------------------------------------------------------------

// What a run over several inputs did, for its summary.
struct BatchTally {
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
  std::uint64_t bytes_in = 0;   // of the inputs run
  std::uint64_t bytes_out = 0;  // of the outputs they wrote
  double elapsed_ms = 0.0;
  std::vector<std::string> failed_files;  // as given
};

[[nodiscard]] std::string render_batch_summary(const BatchTally& tally, bool colour);

// An input skipped because its output is there and newer.
[[nodiscard]] std::string render_skipped_line(const std::filesystem::path& input,
                                              const std::filesystem::path& output, bool colour);

// The JSON lines of an input that failed and of one that was skipped.
[[nodiscard]] std::string batch_error_json(const std::filesystem::path& input,
                                           std::string_view message);
[[nodiscard]] std::string batch_skipped_json(const std::filesystem::path& input,
                                             const std::filesystem::path& output);

}  // namespace orvane::cli
