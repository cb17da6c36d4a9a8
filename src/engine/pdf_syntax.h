// The three kinds of character of PDF syntax: white space, delimiters and regular characters.
#pragma once

namespace orvane::pdf_syntax {

// NUL, tab, line feed, form feed, carriage return and space.
[[nodiscard]] constexpr bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// ( ) < > [ ] { } / and %.
[[nodiscard]] constexpr bool is_delimiter(char c) {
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

// Every other character: those that make up names, numbers and keywords.
[[nodiscard]] constexpr bool is_regular(char c) {
  return !is_white(c) && !is_delimiter(c);
}

}  // namespace orvane::pdf_syntax
