#include "engine/tables/cell_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace orvane::tables {
namespace {

// Dot leaders (a table of contents) and line numbers (a code listing) make text look tabular.
bool leader_word(const Word& w) {
  std::size_t dots = 0;
  for (const char ch : w.text) {
    if (ch != '.') return false;
    ++dots;
  }
  return dots > 0;
}

std::optional<long> counter_value(const std::string& text) {
  std::string digits = text;
  while (!digits.empty() &&
         (digits.back() == '.' || digits.back() == ':' || digits.back() == ')')) {
    digits.pop_back();
  }
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  long value = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return value;
}

const char* const k_months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

bool numeric_like(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  std::size_t digits = 0, letters = 0;
  for (const unsigned char ch : text) {
    if (ch >= '0' && ch <= '9')
      ++digits;
    else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
      ++letters;
  }
  return digits > 0 && letters <= 3;
}

bool amount_like(const std::string& text) {
  std::string core;
  for (const char ch : text) {
    if (ch != ' ') core += ch;
  }
  // Units and signs around the number.
  const auto strip = [&](std::string_view unit) {
    if (core.ends_with(unit)) core.resize(core.size() - unit.size());
    if (core.starts_with(unit)) core.erase(0, unit.size());
  };
  for (const std::string_view unit : {"CR", "DR", "EUR", "GBP", "USD", "€", "£", "$", "¥", "%"}) {
    strip(unit);
  }
  if (core.starts_with('(') && core.ends_with(')') && core.size() > 2)
    core = core.substr(1, core.size() - 2);
  if (!core.empty() && (core.front() == '-' || core.front() == '+' || core.front() == '\xE2')) {
    core.erase(0, core.front() == '\xE2' && core.size() > 3 ? 3 : 1);  // also U+2212 minus
  }
  for (const std::string_view unit : {"€", "£", "$", "¥"}) strip(unit);
  if (core.empty()) return false;
  std::size_t digits = 0, letters = 0;
  for (const char ch : core) {
    if (ch >= '0' && ch <= '9') {
      ++digits;
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      ++letters;
    } else if (ch != '.' && ch != ',' && ch != '/' && ch != '-' && ch != '\'') {
      return false;
    }
  }
  if (digits == 0) return false;
  if (letters == 0) return true;
  // A date with the month's name: digits around three letters.
  std::string lower;
  for (const char ch : core) lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return letters == 3 && std::any_of(std::begin(k_months), std::end(k_months), [&](const char* m) {
           return lower.find(m) != std::string::npos;
         });
}

bool counting_column(const std::vector<std::string>& cells) {
  std::optional<long> previous;
  std::size_t steps = 0, counted = 0;
  for (const std::string& cell : cells) {
    if (cell.empty()) continue;
    const auto value = counter_value(cell);
    if (previous && value) {
      ++steps;
      if (*value == *previous + 1) ++counted;
    }
    previous = value;
  }
  return steps >= 2 && counted * 10 >= steps * 8;
}

bool has_leader(const std::vector<Word*>& words) {
  std::size_t run = 0;
  for (const Word* w : words) {
    run = leader_word(*w) ? run + (w->text.size() >= 3 ? 3 : 1) : 0;
    if (run >= 3) return true;
  }
  return false;
}

}  // namespace orvane::tables
