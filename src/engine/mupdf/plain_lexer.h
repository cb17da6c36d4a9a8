// The plain part of PDF syntax as MuPDF's lexer reads it: the tokens it reads without any special
// case, lexed in place, for a reader that gives up wherever MuPDF might read otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/mupdf/context.h"
#include "engine/pdf_syntax.h"

namespace orvane::mupdf {

// What each byte is to MuPDF's lexer, as far as the plain tokens go.
enum ByteKind : std::uint8_t { k_white, k_delimiter, k_digit, k_point, k_regular, k_hash };

constexpr std::array<std::uint8_t, 256> make_byte_kinds() {
  std::array<std::uint8_t, 256> kinds{};
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    const auto ch = static_cast<char>(c);
    kinds[c] = pdf_syntax::is_white(ch)       ? k_white
               : pdf_syntax::is_delimiter(ch) ? k_delimiter
                                              : k_regular;
  }
  for (unsigned char c = '0'; c <= '9'; ++c) kinds[c] = k_digit;
  kinds['.'] = k_point;
  kinds['#'] = k_hash;
  return kinds;
}
inline constexpr std::array<std::uint8_t, 256> k_byte_kinds = make_byte_kinds();

inline bool lexes_as_white(unsigned char c) {
  return k_byte_kinds[c] == k_white;
}

// The header entry at `at` in `data` when it is what pdf_lex reads most quickly: white space, a
// whole number of up to nine digits (MuPDF's value has 32 bits) and white space after it, which
// pdf_lex leaves unread. Anything else is left to pdf_lex.
inline bool plain_number(const fz_buffer* data, std::size_t& at, std::int64_t& value) {
  std::size_t i = at;
  while (i < data->len && lexes_as_white(data->data[i])) ++i;
  const std::size_t start = i;
  std::int64_t number = 0;
  while (i < data->len && i - start < 10 && k_byte_kinds[data->data[i]] == k_digit)
    number = number * 10 + (data->data[i++] - '0');
  if (i == start || i - start > 9 || i == data->len || !lexes_as_white(data->data[i])) return false;
  at = i;
  value = number;
  return true;
}

// The tokens of the plain part of PDF syntax, which MuPDF's lexer reads without any special
// case: everything else (strings, comments, escaped or long names, keywords but R, numbers with
// a sign or many digits) is `other`, and a skim (dictionary_skim.cpp) gives up there.
enum class Token : std::uint8_t {
  end,
  open_dict,
  close_dict,
  open_array,
  close_array,
  name,
  integer,  // up to nine digits, no sign
  real,
  reference,  // the keyword R
  other,
};

class PlainLexer {
 public:
  PlainLexer(unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The next token; begin() and end() then bound it.
  Token next() {
    while (at_ < size_ && k_byte_kinds[data_[at_]] == k_white) ++at_;
    begin_ = at_;
    if (at_ == size_) return Token::end;
    const unsigned char c = data_[at_];
    switch (c) {
      case '<':
      case '>':
        if (at_ + 1 == size_ || data_[at_ + 1] != c) return Token::other;
        at_ += 2;
        return c == '<' ? Token::open_dict : Token::close_dict;
      case '[':
        ++at_;
        return Token::open_array;
      case ']':
        ++at_;
        return Token::close_array;
      case '/':
        return name();
      default:
        break;
    }
    if (k_byte_kinds[c] == k_delimiter) return Token::other;  // strings, braces, comments
    return word();
  }

  [[nodiscard]] std::size_t begin() const { return begin_; }
  [[nodiscard]] std::size_t end() const { return at_; }
  [[nodiscard]] bool is(std::string_view text) const {
    return at_ - begin_ == text.size() &&
           std::memcmp(data_ + begin_, text.data(), text.size()) == 0;
  }
  void rewind(std::size_t to) { at_ = to; }

  // Reads what follows "[" up to its "]" when that is references alone ("12 0 R ..."), each number
  // of up to nine digits followed by white space; false (and where it stopped unknown) otherwise.
  bool references() {
    std::size_t i = at_;
    for (;;) {
      while (i < size_ && k_byte_kinds[data_[i]] == k_white) ++i;
      if (i < size_ && data_[i] == ']') {
        at_ = i + 1;
        return true;
      }
      for (int part = 0; part < 2; ++part) {
        const std::size_t start = i;
        while (i < size_ && k_byte_kinds[data_[i]] == k_digit) ++i;
        if (i == start || i - start > 9 || i == size_ || k_byte_kinds[data_[i]] != k_white)
          return false;
        while (i < size_ && k_byte_kinds[data_[i]] == k_white) ++i;
      }
      if (i == size_ || data_[i] != 'R') return false;
      ++i;
      if (i < size_ && k_byte_kinds[data_[i]] >= k_digit) return false;  // a longer word
    }
  }

 private:
  // A name without escapes, short enough that MuPDF keeps it whole.
  Token name() {
    std::size_t i = at_ + 1;
    std::uint8_t kind = k_white;
    while (i < size_ && (kind = k_byte_kinds[data_[i]]) >= k_digit) {
      if (kind == k_hash) return Token::other;
      ++i;
    }
    if (i - at_ > 100) return Token::other;
    at_ = i;
    return Token::name;
  }

  // R, or a number without a sign.
  Token word() {
    std::size_t i = at_;
    std::size_t digits = 0;
    std::size_t points = 0;
    bool regular = false;
    for (std::uint8_t kind = k_white; i < size_ && (kind = k_byte_kinds[data_[i]]) >= k_digit;
         ++i) {
      digits += kind == k_digit ? 1 : 0;
      points += kind == k_point ? 1 : 0;
      regular = regular || kind >= k_regular;
    }
    const std::size_t length = i - at_;
    Token token = Token::other;
    if (length == 1 && data_[at_] == 'R') {
      token = Token::reference;
    } else if (!regular && points == 0 && digits <= 9) {
      token = Token::integer;
    } else if (!regular && points == 1 && digits >= 1 && length <= 20) {
      token = Token::real;
    }
    at_ = i;
    return token;
  }

  unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t begin_ = 0;
};

}  // namespace orvane::mupdf
