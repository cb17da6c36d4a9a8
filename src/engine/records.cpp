// Record JSON, as every front end shows the records.
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "text/text.h"

namespace orvane {
namespace {

using nlohmann::ordered_json;

ordered_json to_json(const InfoResult& r) {
  ordered_json json = {{"file_name", r.file_name},
                       {"total_pages", r.total_pages},
                       {"file_size_bytes", r.file_size_bytes},
                       {"pdf_version", r.pdf_version},
                       {"is_encrypted", r.is_encrypted}};
  if (r.pages_without_text_layer) json["pages_without_text_layer"] = *r.pages_without_text_layer;
  return json;
}

ordered_json to_json(const MergeResult& r) {
  return {{"input_files_count", r.input_files_count},
          {"total_pages", r.total_pages},
          {"output_file", r.output_file},
          {"output_size_bytes", r.output_size_bytes},
          {"elapsed_ms", r.elapsed_ms}};
}

// With no generated files the empty vector still gives "generated_files":[], so a reader can loop
// over it without a check.
ordered_json to_json(const SplitResult& r) {
  return {{"source_file", r.source_file},
          {"generated_files", r.generated_files},
          {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const CompressResult& r) {
  ordered_json json = {{"original_size_bytes", r.original_size_bytes},
                       {"compressed_size_bytes", r.compressed_size_bytes},
                       {"bytes_saved", r.bytes_saved},
                       {"compression_ratio_percent", r.compression_ratio_percent},
                       {"elapsed_ms", r.elapsed_ms}};
  if (r.images) {
    json["image_level"] = r.images->level;
    json["image_ppi"] = r.images->ppi;
    json["jpeg_quality"] = r.images->jpeg_quality;
    json["images_found"] = r.images->images;
    json["images_resampled"] = r.images->images_resampled;
    if (r.images->target_size_bytes) {
      json["target_size_bytes"] = *r.images->target_size_bytes;
      json["target_met"] = r.images->target_met;
    }
  }
  return json;
}

ordered_json to_json(const ExtractResult& r) {
  return {{"total_pages", r.total_pages},
          {"character_count", r.character_count},
          {"word_count", r.word_count},
          {"text_preview", r.text_preview},
          {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const OcrResult& r) {
  return {{"source_file", r.source_file},
          {"output_file", r.output_file},
          {"total_pages", r.total_pages},
          {"pages_read", r.pages_read},
          {"pages_with_text", r.pages_with_text},
          {"word_count", r.word_count},
          {"original_size_bytes", r.original_size_bytes},
          {"output_size_bytes", r.output_size_bytes},
          {"notes", r.notes},
          {"elapsed_ms", r.elapsed_ms}};
}

// "tables_found" and each table's "rows" and "columns" are counted here for the reader's sake;
// "cells" holds the rows of cell texts, header first.
ordered_json to_json(const TablesResult& r) {
  // Set up as an array from the start: a default value would be null, and a result without tables
  // would then show "tables":null instead of [].
  ordered_json tables = ordered_json::array();
  for (const Table& t : r.tables) {
    // The width is that of the first row, the header: a header of 2 cells with 2 rows below it
    // gives "rows":3 and "columns":2. The empty check comes first because front() on an empty
    // vector is undefined.
    tables.push_back({{"first_page", t.first_page},
                      {"last_page", t.last_page},
                      {"rows", t.rows.size()},
                      {"columns", t.rows.empty() ? 0 : t.rows.front().size()},
                      {"cells", t.rows}});
  }
  // The count reads r.tables, so it does not depend on the local array that is moved from in the
  // same list.
  return {{"source_file", r.source_file},     {"total_pages", r.total_pages},
          {"pages_scanned", r.pages_scanned}, {"tables_found", r.tables.size()},
          {"tables", std::move(tables)},      {"elapsed_ms", r.elapsed_ms}};
}

// Strings in records are valid UTF-8 by construction; `replace` only guards against a slip.
std::string dump(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// An indent of -1 puts the whole record on one line with no spaces between tokens.
std::string to_compact_json(const InfoResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const MergeResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const SplitResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const CompressResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const ExtractResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const TablesResult& record) {
  return dump(to_json(record), -1);
}
// The indented forms use the same to_json as the compact ones, so both always hold the same
// members in the same order.
std::string to_indented_json(const InfoResult& record) {
  return dump(to_json(record), 2);
}
std::string to_indented_json(const MergeResult& record) {
  return dump(to_json(record), 2);
}
std::string to_indented_json(const SplitResult& record) {
  return dump(to_json(record), 2);
}
std::string to_indented_json(const CompressResult& record) {
  return dump(to_json(record), 2);
}
std::string to_indented_json(const ExtractResult& record) {
  return dump(to_json(record), 2);
}

std::string to_compact_json(const OcrResult& record) {
  return dump(to_json(record), -1);
}
std::string to_indented_json(const OcrResult& record) {
  return dump(to_json(record), 2);
}

std::string to_indented_json(const TablesResult& record) {
  return dump(to_json(record), 2);
}

// A message can carry bytes that are not UTF-8, so it is repaired before it becomes a JSON string.
std::string error_json(std::string_view message) {
  return dump(ordered_json{{"error", text::to_valid_utf8(message)}}, -1);
}

}  // namespace orvane
