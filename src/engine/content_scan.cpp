#include "engine/content_scan.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "engine/pdf_syntax.h"
#include "text/text.h"

namespace orvane {
namespace {

using pdf_syntax::is_delimiter;
using pdf_syntax::is_regular;
using pdf_syntax::is_white;

bool is_number(std::string_view word) {
  bool digit = false;
  for (const char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return digit;
}

// What an inline image's dictionary says about the length of its data; -1 for unknown.
struct InlineImage {
  enum class Filter { none, hex, a85, other };
  std::int64_t width = -1;
  std::int64_t height = -1;
  std::int64_t bits = -1;
  std::int64_t components = -1;
  std::int64_t length = -1;  // /L: the data's length in bytes
  bool mask = false;
  Filter filter = Filter::none;

  // Bytes of unfiltered samples: each row padded to whole bytes.
  [[nodiscard]] std::int64_t sample_bytes() const {
    const std::int64_t bpc = mask ? 1 : bits;
    const std::int64_t comps = mask ? 1 : components;
    constexpr std::int64_t k_max_side = std::int64_t{1} << 24;
    if (width < 0 || height < 0 || bpc <= 0 || bpc > 16 || comps <= 0 || comps > 32 ||
        width > k_max_side || height > k_max_side) {
      return -1;
    }
    return height * ((width * comps * bpc + 7) / 8);
  }
};

std::int64_t integer(std::string_view word) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && value >= 0 ? value : -1;
}

std::int64_t components_of(std::string_view space) {
  if (space == "G" || space == "DeviceGray" || space == "I" || space == "Indexed") return 1;
  if (space == "RGB" || space == "DeviceRGB") return 3;
  if (space == "CMYK" || space == "DeviceCMYK") return 4;
  return -1;  // a colour space of the page's resources: not known here
}

InlineImage::Filter filter_of(std::string_view name) {
  if (name == "AHx" || name == "ASCIIHexDecode") return InlineImage::Filter::hex;
  if (name == "A85" || name == "ASCII85Decode") return InlineImage::Filter::a85;
  return InlineImage::Filter::other;
}

bool is_other(ContentTokenizer::Token token, std::string_view word, std::string_view text) {
  return token == ContentTokenizer::Token::other && word == text;
}

// Reads the text between "BI" and "ID".
InlineImage read_inline_image(std::string_view dict) {
  using Token = ContentTokenizer::Token;
  InlineImage image;
  ContentTokenizer tokens(dict);
  std::string_view key;
  std::string_view word;
  for (Token token = tokens.next(key); token != Token::end; token = tokens.next(key)) {
    if (token != Token::name) continue;
    const Token value = tokens.next(word);
    if (key == "F" || key == "Filter") {
      image.filter = value == Token::name ? filter_of(word) : InlineImage::Filter::other;
      if (is_other(value, word, "[")) {
        // One filter in a list is as good as that filter; more than one is not followed here.
        int count = 0;
        for (Token item = tokens.next(word); item != Token::end && !is_other(item, word, "]");
             item = tokens.next(word)) {
          image.filter =
              ++count == 1 && item == Token::name ? filter_of(word) : InlineImage::Filter::other;
        }
      }
    } else if (key == "W" || key == "Width") {
      image.width = value == Token::number ? integer(word) : -1;
    } else if (key == "H" || key == "Height") {
      image.height = value == Token::number ? integer(word) : -1;
    } else if (key == "BPC" || key == "BitsPerComponent") {
      image.bits = value == Token::number ? integer(word) : -1;
    } else if (key == "L" || key == "Length") {
      image.length = value == Token::number ? integer(word) : -1;
    } else if (key == "IM" || key == "ImageMask") {
      image.mask = value == Token::keyword && word == "true";
    } else if (key == "CS" || key == "ColorSpace") {
      image.components = value == Token::name ? components_of(word) : -1;
      if (is_other(value, word, "[")) {
        const bool indexed = tokens.next(word) == Token::name && (word == "I" || word == "Indexed");
        image.components = indexed ? 1 : -1;
      }
    }
    if (is_other(value, word, "<<")) {
      for (int depth = 1; depth > 0;) {  // a dictionary value (DecodeParms), skipped whole
        const Token item = tokens.next(word);
        if (item == Token::end) break;
        if (is_other(item, word, "<<")) ++depth;
        if (is_other(item, word, ">>")) --depth;
      }
    }
  }
  return image;
}

}  // namespace

ContentTokenizer::Token ContentTokenizer::next(std::string_view& word) {
  while (at_ < text_.size()) {
    const std::size_t start = at_;
    const char c = text_[at_];
    if (is_white(c)) {
      ++at_;
    } else if (c == '%') {
      while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    } else if (c == '(') {
      skip_literal_string();
      word = text_.substr(start, at_ - start);
      return Token::other;
    } else if (c == '<') {
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '<') {
        at_ += 2;
      } else {
        const std::size_t end = text_.find('>', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      }
      word = text_.substr(start, at_ - start);
      return Token::other;
    } else if (c == '>' && at_ + 1 < text_.size() && text_[at_ + 1] == '>') {
      at_ += 2;
      word = text_.substr(start, 2);
      return Token::other;
    } else if (c == '/') {
      ++at_;
      word = regular_run();
      return Token::name;
    } else if (is_delimiter(c)) {
      ++at_;
      word = text_.substr(start, 1);
      return Token::other;
    } else {
      word = regular_run();
      if (is_number(word)) return Token::number;
      if (word == "BI") image_dict_at_ = at_;
      return Token::keyword;
    }
  }
  return Token::end;
}

ContentTokenizer::ImageEnd ContentTokenizer::skip_inline_image() {
  const std::size_t dict_at = image_dict_at_;
  image_dict_at_ = std::string_view::npos;
  if (dict_at != std::string_view::npos && dict_at + 2 <= at_ &&
      skip_data_exactly(text_.substr(dict_at, at_ - 2 - dict_at))) {
    return ImageEnd::exact;
  }
  for (std::size_t i = at_ + 1; i + 1 < text_.size(); ++i) {
    if (text_[i] == 'E' && text_[i + 1] == 'I' && is_white(text_[i - 1]) &&
        (i + 2 == text_.size() || is_white(text_[i + 2]))) {
      at_ = i + 2;
      return ImageEnd::guessed;
    }
  }
  at_ = text_.size();
  return ImageEnd::guessed;
}

bool ContentTokenizer::skip_data_exactly(std::string_view dict) {
  const InlineImage image = read_inline_image(dict);
  // One white-space byte ends "ID"; the data follows it.
  if (at_ >= text_.size() || !is_white(text_[at_])) return false;
  const std::size_t data = at_ + 1;
  const std::size_t room = text_.size() - data;
  std::size_t end = std::string_view::npos;
  if (image.length >= 0) {
    if (static_cast<std::uint64_t>(image.length) <= room)
      end = data + static_cast<std::size_t>(image.length);
  } else if (image.filter == InlineImage::Filter::hex) {
    end = text_.find('>', data);
    if (end != std::string_view::npos) end += 1;
  } else if (image.filter == InlineImage::Filter::a85) {
    end = text_.find("~>", data);
    if (end != std::string_view::npos) end += 2;
  } else if (image.filter == InlineImage::Filter::none) {
    const std::int64_t size = image.sample_bytes();
    if (size >= 0 && static_cast<std::uint64_t>(size) <= room)
      end = data + static_cast<std::size_t>(size);
  }
  if (end == std::string_view::npos) return false;
  while (end < text_.size() && is_white(text_[end])) ++end;
  if (text_.size() - end < 2 || text_[end] != 'E' || text_[end + 1] != 'I') return false;
  if (end + 2 < text_.size() && !is_white(text_[end + 2]) && !is_delimiter(text_[end + 2]))
    return false;
  at_ = end + 2;
  return true;
}

std::string_view ContentTokenizer::regular_run() {
  const std::size_t start = at_;
  while (at_ < text_.size() && !is_white(text_[at_]) && !is_delimiter(text_[at_])) ++at_;
  return text_.substr(start, at_ - start);
}

void ContentTokenizer::skip_literal_string() {
  int depth = 0;
  for (; at_ < text_.size(); ++at_) {
    const char c = text_[at_];
    if (c == '\\') {
      ++at_;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      ++at_;
      return;
    }
  }
}

namespace {

// Whether the "Tf" at `at` is, if the tokenizer reads it as a keyword at all, preceded by a name
// and a number. True only when that follows from the bytes around it alone: the name's line holds
// no "%" before it (a comment would hide the name or the number), and only white space separates
// name, number and "Tf" (no string, hex string or inline image data can end among them). False
// whenever it cannot tell. No "%" stands between the start of its line and `clean`, so the line
// is looked at back to there only (long lines are read once); `clean` moves up to the name.
bool selection_is_plainly_sound(std::string_view content, std::size_t at, std::size_t& clean) {
  std::size_t i = at;
  const auto skip_white_back = [&] {
    const std::size_t end = i;
    while (i > 0 && is_white(content[i - 1])) --i;
    return i < end;
  };
  const auto regular_run_back = [&] {
    const std::size_t end = i;
    while (i > 0 && is_regular(content[i - 1])) --i;
    return content.substr(i, end - i);
  };
  if (!skip_white_back()) return false;
  if (!is_number(regular_run_back()) || i == 0 || !is_white(content[i - 1])) return false;
  skip_white_back();
  // Inline image data measured from its dictionary may end right before an "EI" that closes the
  // run: what looks like a name ending in "EI" may be the end of an image.
  if (regular_run_back().ends_with("EI") || i == 0 || content[i - 1] != '/') return false;
  const std::size_t name = --i;
  const std::size_t stop = clean <= name ? clean : 0;
  for (; i > stop && content[i - 1] != '\n' && content[i - 1] != '\r'; --i) {
    if (content[i - 1] == '%') return false;
  }
  clean = name;
  return true;
}

bool font_selections_are_sound_by_tokens(std::string_view content) {
  ContentTokenizer scanner(content);
  using Token = ContentTokenizer::Token;
  Token two_back = Token::end;
  Token one_back = Token::end;
  std::string_view word;
  for (Token token = scanner.next(word); token != Token::end; token = scanner.next(word)) {
    if (token == Token::keyword) {
      if (word == "Tf" && (two_back != Token::name || one_back != Token::number)) return false;
      if (word == "ID") scanner.skip_inline_image();
    }
    two_back = one_back;
    one_back = token;
  }
  return true;
}

}  // namespace

// Every font selection the tokenizer would see starts a regular run "Tf" that follows white space
// or a delimiter other than "/" (after "/" it is a name) and ends the run. Each such "Tf" is
// checked from the bytes just before it, which settles nearly every page without tokenizing it;
// one that cannot be settled so (or is unsound) sends the whole content through the tokenizer.
bool font_selections_are_sound(std::string_view content) {
  std::size_t clean = 0;
  for (std::size_t at = content.find("Tf"); at != std::string_view::npos;
       at = content.find("Tf", at + 2)) {
    if (at > 0 && (is_regular(content[at - 1]) || content[at - 1] == '/')) continue;
    if (at + 2 < content.size() && is_regular(content[at + 2])) continue;
    if (!selection_is_plainly_sound(content, at, clean)) {
      return font_selections_are_sound_by_tokens(content);
    }
  }
  return true;
}

std::uint64_t string_bytes(std::string_view content) {
  ContentTokenizer tokens(content);
  using Token = ContentTokenizer::Token;
  std::uint64_t bytes = 0;
  std::string_view word;
  for (Token token = tokens.next(word); token != Token::end; token = tokens.next(word)) {
    if (token == Token::keyword && word == "ID") {
      tokens.skip_inline_image();
    } else if (token == Token::other && word.size() >= 2 && word[0] == '(') {
      bytes += word.size() - 2;
    } else if (token == Token::other && word.size() >= 2 && word[0] == '<' && word[1] != '<') {
      bytes += (word.size() - 1) / 2;
    }
  }
  return bytes;
}

bool collect_content_names(std::string_view content, std::vector<std::string>& names) {
  ContentTokenizer tokens(content);
  using Token = ContentTokenizer::Token;
  std::string_view word;
  for (Token token = tokens.next(word); token != Token::end; token = tokens.next(word)) {
    if (token == Token::keyword && word == "ID" &&
        tokens.skip_inline_image() != ContentTokenizer::ImageEnd::exact) {
      return false;
    }
    if (token != Token::name) continue;
    std::string& name = names.emplace_back();
    for (std::size_t i = 0; i < word.size();) {
      if (word[i] == '#' && i + 2 < word.size() && text::hex_value(word[i + 1]) >= 0 &&
          text::hex_value(word[i + 2]) >= 0) {
        name += static_cast<char>(text::hex_value(word[i + 1]) * 16 + text::hex_value(word[i + 2]));
        i += 3;
      } else {
        name += word[i++];
      }
    }
  }
  return true;
}

}  // namespace orvane
