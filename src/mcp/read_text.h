// What the pdf_read_text tool answers: the text of the chosen pages, readable for an assistant.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace orvane::mcp {

inline constexpr std::uint64_t k_default_max_chars = 100'000;

// The default under the newer protocol versions, for text and tables alike: about 10,000 tokens,
// which every host takes.
inline constexpr std::uint64_t k_bounded_max_chars = 40'000;

// Each chosen page as a marker line ("--- Page 3 of 12 ---") followed by its text exactly as
// extraction reads it. When the pages and markers would pass `max_chars` characters (Unicode
// scalar values), the text stops there, on a character boundary, and a last line says where it
// stopped and which `pages` to ask for to read on. A selection without pages says so.
[[nodiscard]] std::string render_read_text(const DocumentText& text, std::uint64_t max_chars);

// The page-range text for ascending page numbers: consecutive runs as "8-10", joined by ", ".
[[nodiscard]] std::string page_range_text(const std::vector<std::uint64_t>& pages);

}  // namespace orvane::mcp
