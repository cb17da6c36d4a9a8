#include "mcp/search.h"

#include "text/text.h"

namespace orvane::mcp {
namespace {

constexpr std::size_t k_context_chars = 60;

char fold(char c, bool match_case) {
  if (!match_case && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Letters, digits and every byte of a non-ASCII character count as parts of words.
bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '_';
}

bool matches_at(std::string_view text, std::size_t at, std::string_view query, bool match_case) {
  if (text.size() - at < query.size()) return false;
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (fold(text[at + i], match_case) != fold(query[i], match_case)) return false;
  }
  return true;
}

// Moves `at` back (or forward) over `count` characters of `text`, never inside a character.
std::size_t back_chars(std::string_view text, std::size_t at, std::size_t count) {
  while (at > 0 && count > 0) {
    --at;
    while (at > 0 && text::is_continuation_byte(static_cast<unsigned char>(text[at]))) --at;
    --count;
  }
  return at;
}

std::size_t forward_chars(std::string_view text, std::size_t at, std::size_t count) {
  while (at < text.size() && count > 0) {
    ++at;
    while (at < text.size() && text::is_continuation_byte(static_cast<unsigned char>(text[at]))) {
      ++at;
    }
    --count;
  }
  return at;
}

std::string collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string snippet(std::string_view text, std::size_t at, std::size_t length) {
  const std::size_t start = back_chars(text, at, k_context_chars);
  const std::size_t end = forward_chars(text, at + length, k_context_chars);
  std::string out = start > 0 ? "..." : "";
  out += collapsed(text.substr(start, end - start));
  if (end < text.size()) out += "...";
  return out;
}

}  // namespace

bool find_hits(const std::vector<PageText>& pages, std::string_view query,
               const SearchOptions& options, std::vector<SearchHit>& hits) {
  if (query.empty()) return false;
  for (const PageText& page : pages) {
    const std::string_view text = page.text;
    for (std::size_t at = 0; at + query.size() <= text.size(); ++at) {
      if (!matches_at(text, at, query, options.match_case)) continue;
      if (options.whole_word) {
        const bool starts_inside =
            at > 0 && is_word_byte(text[at - 1]) && is_word_byte(query.front());
        const std::size_t end = at + query.size();
        const bool ends_inside =
            end < text.size() && is_word_byte(text[end]) && is_word_byte(query.back());
        if (starts_inside || ends_inside) continue;
      }
      if (hits.size() >= options.max_hits) return true;
      hits.push_back({page.page, snippet(text, at, query.size())});
      at += query.size() - 1;
    }
  }
  return false;
}

}  // namespace orvane::mcp
