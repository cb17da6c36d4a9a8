/*
 * Writes extracted tables as compact JSON, and falls back to a shortened answer when the whole
 * passes the character limit. render_tables first builds and measures everything; if that is too
 * long it starts again, adding up the length of each table head and row and stopping at the first
 * that does not fit. The note is then worded from the table index and row count at which the loop
 * stopped.
 */
#include "mcp/tables_text.h"

#include <nlohmann/json.hpp>

namespace orvane::mcp {
namespace {

using nlohmann::ordered_json;

std::uint64_t characters_in(const std::string& utf8) {
  std::uint64_t count = 0;
  for (const char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) == 0x80 ? 0 : 1;
  return count;
}

// ordered_json keeps members in the order they were added, so the keys come out as listed in
// head_of and table_head.
std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string pages_text(std::uint64_t first, std::uint64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// tables_found counts the tables of the result, so in a shortened answer it can be larger than the
// length of the tables array.
ordered_json head_of(const TablesResult& result) {
  return {{"source_file", result.source_file},
          {"total_pages", result.total_pages},
          {"pages_scanned", result.pages_scanned},
          {"tables_found", result.tables.size()},
          {"tables", ordered_json::array()}};
}

ordered_json table_head(const Table& table) {
  return {{"first_page", table.first_page},
          {"last_page", table.last_page},
          {"columns", table.rows.empty() ? 0 : table.rows.front().size()},
          {"rows", ordered_json::array()}};
}

}  // namespace

std::string render_tables(const TablesResult& result, std::uint64_t max_chars) {
  ordered_json whole = head_of(result);
  for (const Table& table : result.tables) {
    ordered_json t = table_head(table);
    t["rows"] = table.rows;
    whole["tables"].push_back(std::move(t));
  }
  std::string text = dump(whole);
  if (characters_in(text) <= max_chars) return text;

  // Whole rows while they fit, leaving room for the note that says where the answer stops.
  ordered_json part = head_of(result);
  part["truncated"] = true;
  // The longest note, with every number at twenty digits, stays under 300 characters.
  part["note"] = std::string(300, ' ');
  std::uint64_t used = characters_in(dump(part));
  std::size_t table_index = 0, rows_given = 0;
  bool stopped = false;
  for (; table_index < result.tables.size() && !stopped; ++table_index) {
    const Table& table = result.tables[table_index];
    ordered_json t = table_head(table);
    // The 1 is for the comma between entries. The first entry has none, so the sum may run
    // slightly high but not low.
    const std::uint64_t head = characters_in(dump(t)) + 1;
    if (used + head > max_chars) {
      stopped = true;
      // rows_given still holds the count of the table before; left so, the note would say "inside"
      // this table.
      rows_given = 0;
      break;
    }
    used += head;
    for (rows_given = 0; rows_given < table.rows.size(); ++rows_given) {
      const std::uint64_t row = characters_in(dump(ordered_json(table.rows[rows_given]))) + 1;
      if (used + row > max_chars) {
        stopped = true;
        break;
      }
      t["rows"].push_back(table.rows[rows_given]);
      used += row;
    }
    if (rows_given > 0) part["tables"].push_back(std::move(t));
    // A break skips ++table_index, so the index still names the table that did not fit.
    if (stopped) break;
  }
  const Table& at = result.tables[table_index];
  std::string note =
      "Stopped at the max_chars limit of " + std::to_string(max_chars) + " characters ";
  note += rows_given == 0 ? "before table " : "inside table ";
  note += std::to_string(table_index + 1) + " of " + std::to_string(result.tables.size()) +
          (at.first_page == at.last_page ? " (page " : " (pages ") +
          pages_text(at.first_page, at.last_page) + ")";
  if (rows_given > 0) {
    note += ", after " + std::to_string(rows_given) + " of its " + std::to_string(at.rows.size()) +
            " rows";
  }
  // The range begins at the table's first page because a table cut inside is read again from its
  // start: a table on pages 1-2 of 9 gives "1-9".
  note += ". To read on, call pdf_extract_tables again with pages \"" +
          pages_text(at.first_page, result.total_pages) + "\", or with a larger max_chars.";
  part["note"] = note;
  return dump(part);
}

}  // namespace orvane::mcp
