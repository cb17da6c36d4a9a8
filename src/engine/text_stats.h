// Counting and previewing extracted text: characters are Unicode scalar values, words are maximal
// runs of characters without the White_Space property, the preview is cut on a character boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::size_t k_preview_bytes = 300;

struct TextCounts {
  std::uint64_t characters = 0;
  std::uint64_t words = 0;

  TextCounts& operator+=(const TextCounts& other) {
    characters += other.characters;
    words += other.words;
    return *this;
  }
};

// Counts of UTF-8 text. A byte that does not begin a valid sequence counts as one character.
// The counts of two texts add up to the counts of their concatenation whenever the first ends in
// white space (or either is empty).
[[nodiscard]] TextCounts count_text(std::string_view utf8);

// The text itself when it is at most 300 bytes long; otherwise its first 300 bytes, shortened to
// the last character boundary, followed by "...".
[[nodiscard]] std::string preview_of(std::string_view utf8);

}  // namespace orvane
