// The tokens of a page's decoded content stream, and a light scan for damage that MuPDF would
// quietly work around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Splits content-stream bytes into tokens. Strings, dictionaries' "<<" and ">>", hex strings and
// comments are skipped as `other` tokens or not at all; nothing is decoded.
class ContentTokenizer {
 public:
  enum class Token { end, name, number, keyword, other };

  explicit ContentTokenizer(std::string_view content) : text_(content) {}

  // The next token's kind. For a name, `word` is its text after "/" as written (#xx escapes
  // not decoded); for a number or a keyword, the token itself; for `other`, the text skipped
  // ("[", "<<", a whole string...). Token::end at the end.
  [[nodiscard]] Token next(std::string_view& word);

  enum class ImageEnd { exact, guessed };

  // After "ID": skips the image data and the "EI" after it. Exact when the image's dictionary
  // (the tokens since "BI") gives the length of the data: unfiltered samples of a known colour
  // space, ASCIIHex or ASCII85 data, or an /L entry. Otherwise guessed: the data is taken to end
  // at the first "EI" between white space, which binary data can fool.
  ImageEnd skip_inline_image();

 private:
  std::string_view regular_run();
  void skip_literal_string();
  bool skip_data_exactly(std::string_view dict);

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t image_dict_at_ = std::string_view::npos;  // just after the last "BI"
};

// Appends every name that `content` uses to `names`, #xx escapes decoded (names in inline image
// dictionaries too). False when an inline image's data cannot be told from the content around it
// for certain: the names after it are then unknown.
[[nodiscard]] bool collect_content_names(std::string_view content, std::vector<std::string>& names);

// False when a font-selection operator ("Tf") lacks its font name or gets something other than a
// name followed by a number as its operands. Strings, comments and inline image data are skipped.
[[nodiscard]] bool font_selections_are_sound(std::string_view content);

// Bytes of the strings in `content` (a literal string's bytes as written, a hex string's digits
// halved); inline image data is skipped. An upper bound on the bytes of text it shows.
[[nodiscard]] std::uint64_t string_bytes(std::string_view content);

}  // namespace orvane
