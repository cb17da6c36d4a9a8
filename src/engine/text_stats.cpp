/*
 * Counts characters and words in one pass over the bytes, and cuts long previews without splitting
 * a character.
 */
#include "engine/text_stats.h"

#include "text/text.h"

namespace orvane {

TextCounts count_text(std::string_view utf8) {
  TextCounts counts;
  bool in_word = false;
  for (std::size_t at = 0; at < utf8.size();) {
    // Decoding advances `at`, which is why the loop header has no step; a word is counted at its
    // first character, not its end.
    const char32_t c = text::decode_utf8_lossy(utf8, at);
    ++counts.characters;
    if (text::is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++counts.words;
    }
  }
  return counts;
}

std::string preview_of(std::string_view utf8) {
  if (utf8.size() <= k_preview_bytes) return std::string(utf8);
  std::size_t cut = k_preview_bytes;
  while (cut > 0 && text::is_continuation_byte(static_cast<unsigned char>(utf8[cut]))) --cut;
  std::string preview(utf8.substr(0, cut));
  preview += "...";
  return preview;
}

}  // namespace orvane
