// What the pdf_extract_tables tool answers: the tables as JSON arrays of rows, bounded in size.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace orvane::mcp {

inline constexpr std::uint64_t k_tables_max_chars = 100'000;

// {"source_file", "total_pages", "pages_scanned", "tables_found", "tables": [{"first_page",
// "last_page", "columns", "rows": [[cell, ...], ...]}, ...]} as compact JSON. When the whole
// would pass `max_chars` characters (Unicode scalar values), it holds the tables and rows that fit,
// whole, "truncated": true and a "note" saying where it stopped and which pages to ask for next.
[[nodiscard]] std::string render_tables(const TablesResult& result, std::uint64_t max_chars);

}  // namespace orvane::mcp
