#include "engine/mupdf/dictionary_skim.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/mupdf/plain_lexer.h"

namespace orvane::mupdf {
namespace {

// The entries of an object's own dictionary that a skim read plainly, in order: where each runs
// from its key to the end of its value, and what it is.
struct Entries {
  struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool references = false;  // /Annots with references alone
    bool type = false;        // /Type
    bool page = false;        // /Type /Page
    bool parent = false;      // /Parent
    bool content = false;     // /Contents or /Resources
  };
  static constexpr std::size_t k_most = 32;  // the skim stops at more
  std::array<Entry, k_most> list{};
  std::size_t count = 0;
};

bool skim_dict(PlainLexer& lex, Entries* own);
bool skim_array(PlainLexer& lex);

// After "[" or "<<" (`open`): the array or dictionary it opens, read to its end.
bool skim_nested(PlainLexer& lex, Token open) {
  return open == Token::open_array ? skim_array(lex) : skim_dict(lex, nullptr);
}

// After "[": an array of plain tokens up to its "]", where every R follows two integers (else
// MuPDF fails it).
bool skim_array(PlainLexer& lex) {
  int integers = 0;
  for (;;) {
    const Token token = lex.next();
    switch (token) {
      case Token::close_array:
        return true;
      case Token::integer:
        integers = std::min(integers + 1, 2);
        continue;
      case Token::reference:
        if (integers != 2) return false;
        break;
      case Token::open_array:
      case Token::open_dict:
        if (!skim_nested(lex, token)) return false;
        break;
      case Token::name:
      case Token::real:
        break;
      default:
        return false;
    }
    integers = 0;
  }
}

// After "<<": a dictionary of plain entries up to its ">>", read as MuPDF reads one (an integer
// followed by a name or ">>" is a value of its own). When the dictionary is the object's `own`,
// its entries are listed there; the skim stops at the first thing it does not read plainly, and
// what it listed before stands.
bool skim_dict(PlainLexer& lex, Entries* own) {
  Token token = lex.next();
  for (;;) {
    if (token == Token::close_dict) return true;
    if (token != Token::name) return false;
    Entries::Entry entry;
    entry.begin = lex.begin();
    const bool annots = own != nullptr && lex.is("/Annots");
    entry.type = own != nullptr && lex.is("/Type");
    entry.parent = own != nullptr && lex.is("/Parent");
    entry.content = own != nullptr && (lex.is("/Contents") || lex.is("/Resources"));
    bool looked_ahead = false;
    const Token value = lex.next();
    switch (value) {
      case Token::open_array:
        if (annots) {
          const std::size_t items = lex.end();
          entry.references = lex.references();
          if (entry.references) break;
          lex.rewind(items);
        }
        [[fallthrough]];
      case Token::open_dict:
        if (!skim_nested(lex, value)) return false;
        break;
      case Token::name:
        entry.page = entry.type && lex.is("/Page");
        break;
      case Token::real:
        break;
      case Token::integer:
        entry.end = lex.end();
        token = lex.next();
        looked_ahead = token == Token::close_dict || token == Token::name;
        if (!looked_ahead && (token != Token::integer || lex.next() != Token::reference))
          return false;
        break;
      default:
        return false;
    }
    if (!looked_ahead) entry.end = lex.end();
    if (own != nullptr) {
      if (own->count == Entries::k_most) return false;
      own->list[own->count++] = entry;
    }
    if (!looked_ahead) token = lex.next();
  }
}

}  // namespace

void leave_out_entries(unsigned char* data, std::size_t size, LeaveOut leave_out) {
  PlainLexer lex(data, size);
  if (lex.next() != Token::open_dict) return;
  Entries entries;
  const bool whole = skim_dict(lex, &entries);
  bool page = false;  // MuPDF keeps the last of the entries of one key
  for (std::size_t i = 0; i < entries.count; ++i) {
    if (entries.list[i].type) page = entries.list[i].page;
  }
  const bool type_alone =
      (leave_out == LeaveOut::all_but_page_type || leave_out == LeaveOut::all_but_page_content) &&
      whole && page;
  const bool with_content = leave_out == LeaveOut::all_but_page_content;
  std::size_t in = 0;
  std::size_t out = 0;
  const auto keep = [&](std::size_t end) {
    std::memmove(data + out, data + in, end - in);
    out += end - in;
    in = end;
  };
  for (std::size_t i = 0; i < entries.count; ++i) {
    const Entries::Entry& entry = entries.list[i];
    keep(entry.begin);
    const bool kept = entry.type || entry.parent || (with_content && entry.content);
    if (type_alone ? !kept : entry.references) {
      in = entry.end;
    } else {
      keep(entry.end);
    }
  }
  keep(size);
  std::memset(data + out, ' ', size - out);
}

}  // namespace orvane::mupdf
