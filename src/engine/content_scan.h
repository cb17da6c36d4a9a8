// The tokens of a page's decoded content stream, and a light scan for damage that MuPDF would
// quietly work around.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane {

// Splits content-stream bytes into tokens. Strings, dictionaries' "<<" and ">>", hex strings and
// comments are skipped as `other` tokens or not at all; nothing is decoded.
class ContentTokenizer {
 public:
  enum class Token { end, name, number, keyword, other };

  explicit ContentTokenizer(std::string_view content) : text_(content) {}

  // The next token's kind. For a name, `word` is its text after "/" as written (#xx escapes
  // not decoded); for a number or a keyword, the token itself. Token::end at the end.
  [[nodiscard]] Token next(std::string_view& word);

  // After "ID": the image data runs up to an "EI" that stands between white space.
  void skip_inline_image();

 private:
  std::string_view regular_run();
  void skip_literal_string();

  std::string_view text_;
  std::size_t at_ = 0;
};

// False when a font-selection operator ("Tf") lacks its font name or gets something other than a
// name followed by a number as its operands. Strings, comments and inline image data are skipped.
[[nodiscard]] bool font_selections_are_sound(std::string_view content);

}  // namespace orvane
