// What the text of a cell looks like: a number, an amount or a date, a counter, a dot leader.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/text_lines.h"

namespace orvane::tables {

// True for texts such as "1,234.56", "(12.00)", "-€5", "12/03/2024", "12 Mar", "INV-001": digits
// with at most a few letters around them.
[[nodiscard]] bool numeric_like(const std::string& text);

// An amount, a quantity, a percentage or a date as statements and invoices print them:
// "1,234.56", "-£12.00", "(3.50)", "1.234,56 €", "12.00 CR", "20%", "12/03/2024", "03 Mar 2024".
// Code ("#1", "{12}") and words with a digit are not.
[[nodiscard]] bool amount_like(const std::string& text);

// A column that counts 1, 2, 3... (line or item numbers) down most of its cells.
[[nodiscard]] bool counting_column(const std::vector<std::string>& cells);

// Whether `words` hold a run of dot leaders (a table of contents, which looks tabular).
[[nodiscard]] bool has_leader(const std::vector<Word*>& words);

}  // namespace orvane::tables
