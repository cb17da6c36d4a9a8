/*
 * Renders extracted pages as one text cut to a character budget. render_read_text walks the pages
 * in order and adds each marker and page text while both fit; the first page that does not fit
 * ends the answer with a note, whose page lists come from page_range_text. The budget is counted
 * in UTF-8 characters, not bytes.
 */
#include "mcp/read_text.h"

#include <string_view>
#include <vector>

#include "text/text.h"

namespace orvane::mcp {
namespace {

std::uint64_t characters_in(std::string_view utf8) {
  std::uint64_t count = 0;
  for (const char byte : utf8)
    count += text::is_continuation_byte(static_cast<unsigned char>(byte)) ? 0 : 1;
  return count;
}

// The longest start of `utf8` that holds at most `limit` characters.
std::string_view first_characters(std::string_view utf8, std::uint64_t limit) {
  // The cut falls on the lead byte after the last allowed character, so that character keeps its
  // continuation bytes: "Größe" with limit 3 is cut at byte 4 and gives "Grö".
  std::uint64_t seen = 0;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    if (text::is_continuation_byte(static_cast<unsigned char>(utf8[at]))) continue;
    if (seen == limit) return utf8.substr(0, at);
    ++seen;
  }
  return utf8;
}

std::string marker(const PageText& page, std::uint64_t total) {
  std::string line = "--- Page " + std::to_string(page.page) + " of " + std::to_string(total);
  line += page.extracted ? " ---\n" : " (its text cannot be read) ---\n";
  return line;
}

}  // namespace

std::string page_range_text(const std::vector<std::uint64_t>& pages) {
  std::string out;
  // Each turn writes one run from i to j and goes on after it: for 1, 3, 4, 5, 9 the runs are 1,
  // then 3-5, then 9.
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(pages[j]);
    }
    i = j + 1;
  }
  return out;
}

std::string render_read_text(const DocumentText& text, std::uint64_t max_chars) {
  const std::uint64_t total = text.record.total_pages;
  if (text.pages.empty()) {
    return "No page was chosen: the document has " + std::to_string(total) +
           (total == 1 ? " page" : " pages") +
           ". Give pages such as \"1-3, 5\", or leave pages out for every page.\n";
  }
  std::string out;
  // Never above max_chars, since a page is added only after the test below. The subtraction for
  // room relies on this, as an unsigned value would wrap round below zero.
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < text.pages.size(); ++i) {
    const PageText& page = text.pages[i];
    const std::string line = marker(page, total);
    const std::uint64_t need = characters_in(line) + characters_in(page.text);
    if (used + need <= max_chars) {
      out += line;
      out += page.text;
      used += need;
      continue;
    }
    // The limit falls in this page: show what fits of it, then say how to read on.
    std::vector<std::uint64_t> rest;
    // The page at i counts as unread even when part of it is shown, because a page can only be
    // asked for whole.
    for (std::size_t j = i; j < text.pages.size(); ++j) rest.push_back(text.pages[j].page);
    const std::uint64_t room = max_chars - used;
    const std::uint64_t line_chars = characters_in(line);
    bool cut_inside = false;
    // Strictly greater, so a marker is written only with at least one character of text behind it.
    if (room > line_chars) {
      out += line;
      out += first_characters(page.text, room - line_chars);
      // This line feed and the note come on top of max_chars.
      if (!out.ends_with('\n')) out += '\n';
      cut_inside = true;
    }
    out += "[Stopped at the max_chars limit of " + std::to_string(max_chars) + " characters ";
    if (cut_inside) {
      out += "inside page " + std::to_string(page.page) + " of " + std::to_string(total) +
             ". To read the rest, call pdf_read_text again with pages \"" + page_range_text(rest) +
             "\" (page " + std::to_string(page.page) + " starts again from its beginning)";
      rest.erase(rest.begin());
      if (!rest.empty()) out += " or \"" + page_range_text(rest) + "\" for the pages after it";
      out += ", or with a larger max_chars.]\n";
    } else {
      out += "before page " + std::to_string(page.page) + " of " + std::to_string(total) +
             ". To read the rest, call pdf_read_text again with pages \"" + page_range_text(rest) +
             "\", or with a larger max_chars.]\n";
    }
    return out;
  }
  return out;
}

}  // namespace orvane::mcp
