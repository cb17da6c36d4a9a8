#include "engine/mupdf/xref_screen.h"

#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "engine/engine_limits.h"
#include "engine/pdf_syntax.h"

namespace orvane::mupdf {
namespace {

// The tail MuPDF searches for "startxref", the bytes read for one section's dictionary, and how
// far after "xref" a classic section's trailer is looked for.
constexpr std::int64_t k_tail_bytes = 1024;
constexpr std::size_t k_dictionary_bytes = 4096;
constexpr std::size_t k_classic_section_bytes = std::size_t{64} << 10;
constexpr int k_max_sections = 64;

// A number far past any bound stands for one too large to be read.
constexpr std::int64_t k_huge = INT64_MAX / 4;

// The top-level entries of a dictionary that matter here, as read from its text.
struct Entries {
  std::string_view type;
  std::optional<std::int64_t> size, prev, xref_stream;
  std::vector<std::int64_t> widths, index;
  bool complete = false;  // the dictionary's ">>" was reached
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (pdf_syntax::is_white(c)) {
        ++at_;
      } else if (c == '%') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      } else {
        break;
      }
    }
  }

  bool take(std::string_view word) {
    skip_space();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A whole number (a real's fraction is dropped), saturated at k_huge either way.
  std::optional<std::int64_t> number() {
    skip_space();
    std::size_t at = at_;
    bool negative = false;
    if (at < text_.size() && (text_[at] == '-' || text_[at] == '+')) negative = text_[at++] == '-';
    const std::size_t digits = at;
    std::int64_t value = 0;
    for (; at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; ++at) {
      value = value >= k_huge / 10 ? k_huge : value * 10 + (text_[at] - '0');
    }
    if (at == digits) return std::nullopt;
    while (at < text_.size() && (text_[at] == '.' || (text_[at] >= '0' && text_[at] <= '9'))) ++at;
    at_ = at;
    return negative ? -value : value;
  }

  std::string_view name() {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '/') return {};
    const std::size_t start = ++at_;
    while (at_ < text_.size() && pdf_syntax::is_regular(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  // The numbers of an array written as numbers alone; false for anything else.
  bool numbers(std::vector<std::int64_t>& out) {
    if (!take("[")) return false;
    for (;;) {
      if (take("]")) return true;
      const auto n = number();
      if (!n) return false;
      out.push_back(*n);
    }
  }

  // Skips one value of any kind; false at the end of the text or on "]" or ">>".
  bool skip_value() {
    skip_space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (take("<<")) return skip_until(">>");
    if (c == '[') {
      ++at_;
      return skip_until("]");
    }
    if (c == '(') {
      int depth = 0;
      for (; at_ < text_.size(); ++at_) {
        if (text_[at_] == '\\') {
          ++at_;
        } else if (text_[at_] == '(') {
          ++depth;
        } else if (text_[at_] == ')' && --depth == 0) {
          ++at_;
          return true;
        }
      }
      return false;
    }
    if (c == '<') {
      const std::size_t end = text_.find('>', at_);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
      return true;
    }
    if (c == '/') {
      std::ignore = name();
      return true;
    }
    if (c == ']' || c == '>') return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && pdf_syntax::is_regular(text_[at_])) ++at_;
    return at_ > start;
  }

  bool at_name() {
    skip_space();
    return at_ < text_.size() && text_[at_] == '/';
  }

  bool at_end_of_dictionary() {
    skip_space();
    return text_.substr(at_, 2) == ">>";
  }

 private:
  bool skip_until(std::string_view close) {
    for (;;) {
      if (take(close)) return true;
      if (!skip_value()) return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

Entries read_entries(Lexer& lex) {
  Entries entries;
  if (!lex.take("<<")) return entries;
  for (;;) {
    if (lex.take(">>")) {
      entries.complete = true;
      return entries;
    }
    // The rest of a value of several tokens ("1 0 R").
    while (!lex.at_name() && !lex.at_end_of_dictionary()) {
      if (!lex.skip_value()) return entries;
    }
    if (lex.take(">>")) {
      entries.complete = true;
      return entries;
    }
    const std::string_view key = lex.name();
    if (key.empty()) return entries;
    bool read = true;
    if (key == "Type") {
      entries.type = lex.name();
      read = !entries.type.empty();
    } else if (key == "Size") {
      entries.size = lex.number();
      read = entries.size.has_value();
    } else if (key == "Prev") {
      entries.prev = lex.number();
      read = entries.prev.has_value();
    } else if (key == "XRefStm") {
      entries.xref_stream = lex.number();
      read = entries.xref_stream.has_value();
    } else if (key == "W") {
      read = lex.numbers(entries.widths);
    } else if (key == "Index") {
      read = lex.numbers(entries.index);
    } else {
      read = lex.skip_value();
    }
    if (!read) return entries;
  }
}

bool absurd(const Entries& stream, std::uint64_t budget) {
  for (const std::int64_t width : stream.widths) {
    if (width > limits::k_max_xref_field_bytes) return true;
  }
  const auto too_many = [&](std::int64_t count) {
    return count < 0 || static_cast<std::uint64_t>(count) > budget;
  };
  if (stream.size && too_many(*stream.size)) return true;
  for (std::size_t i = 0; i + 1 < stream.index.size(); i += 2) {
    const std::int64_t first = stream.index[i];
    const std::int64_t count = stream.index[i + 1];
    if (first < 0 || too_many(count) || too_many(first + count)) return true;
  }
  return false;
}

}  // namespace

std::optional<StartOffset> absurd_xref_start(const ReadAt& read, std::int64_t file_size) {
  const std::int64_t tail_at = file_size > k_tail_bytes ? file_size - k_tail_bytes : 0;
  const std::string tail = read(tail_at, static_cast<std::size_t>(k_tail_bytes));
  const std::size_t keyword = tail.rfind("startxref");
  if (keyword == std::string::npos) return std::nullopt;
  std::size_t digits = keyword + 9;
  while (digits < tail.size() && pdf_syntax::is_white(tail[digits])) ++digits;
  std::size_t end = digits;
  std::int64_t start = 0;
  for (; end < tail.size() && tail[end] >= '0' && tail[end] <= '9'; ++end) {
    start = start >= k_huge / 10 ? k_huge : start * 10 + (tail[end] - '0');
  }
  if (end == digits) return std::nullopt;
  const StartOffset found{tail_at + static_cast<std::int64_t>(digits), end - digits};

  const std::uint64_t budget = limits::xref_entry_budget(static_cast<std::uint64_t>(file_size));
  std::vector<std::int64_t> next = {start};
  std::unordered_set<std::int64_t> seen;
  for (int sections = 0; !next.empty() && sections < k_max_sections; ++sections) {
    const std::int64_t at = next.back();
    next.pop_back();
    if (at <= 0 || at >= file_size || !seen.insert(at).second) continue;
    std::string text = read(at, k_dictionary_bytes);
    Lexer lex(text);
    Entries entries;
    if (lex.take("xref")) {
      text = read(at, k_classic_section_bytes);
      const std::size_t trailer = text.find("trailer");
      if (trailer == std::string::npos) continue;
      Lexer dict(std::string_view(text).substr(trailer + 7));
      entries = read_entries(dict);
    } else {
      if (!lex.number() || !lex.number() || !lex.take("obj")) continue;
      entries = read_entries(lex);
      if (entries.type != "XRef") continue;
      if (absurd(entries, budget)) return found;
    }
    if (entries.prev) next.push_back(*entries.prev);
    if (entries.xref_stream) next.push_back(*entries.xref_stream);
  }
  return std::nullopt;
}

}  // namespace orvane::mupdf
