// Page-range texts such as "1-3, 5" turned into the pages to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

// The pages of a `total`-page document that `text` selects, ascending and without duplicates,
// each in 1..total. Absent text selects every page; the text is never rejected: parts that cannot
// be understood are skipped, and the ends of a range that do not parse default to 1 and `total`.
[[nodiscard]] std::vector<std::uint32_t> select_pages(std::optional<std::string_view> text,
                                                      std::uint32_t total);

}  // namespace orvane
