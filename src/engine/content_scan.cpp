#include "engine/content_scan.h"

#include <cstddef>

namespace orvane {
namespace {

bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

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

}  // namespace

ContentTokenizer::Token ContentTokenizer::next(std::string_view& word) {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (is_white(c)) {
      ++at_;
    } else if (c == '%') {
      while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    } else if (c == '(') {
      skip_literal_string();
      return Token::other;
    } else if (c == '<') {
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '<') {
        at_ += 2;
      } else {
        const std::size_t end = text_.find('>', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      }
      return Token::other;
    } else if (c == '/') {
      ++at_;
      word = regular_run();
      return Token::name;
    } else if (is_delimiter(c)) {
      ++at_;
      return Token::other;
    } else {
      word = regular_run();
      return is_number(word) ? Token::number : Token::keyword;
    }
  }
  return Token::end;
}

void ContentTokenizer::skip_inline_image() {
  for (std::size_t i = at_ + 1; i + 1 < text_.size(); ++i) {
    if (text_[i] == 'E' && text_[i + 1] == 'I' && is_white(text_[i - 1]) &&
        (i + 2 == text_.size() || is_white(text_[i + 2]))) {
      at_ = i + 2;
      return;
    }
  }
  at_ = text_.size();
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

bool font_selections_are_sound(std::string_view content) {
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

}  // namespace orvane
