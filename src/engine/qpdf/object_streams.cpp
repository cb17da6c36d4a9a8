#include "engine/qpdf/object_streams.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "engine/deflate.h"

namespace orvane {
namespace {

struct Written {
  int number = 0;
  std::size_t offset = 0;
  std::size_t end = 0;  // where the next object (or the cross-reference table) starts
};

std::optional<std::uint64_t> number_at(std::string_view text, std::size_t at) {
  std::uint64_t value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

// The header with its version raised to 1.5 (the first with object streams) where it is lower.
std::optional<std::string> header_for_object_streams(std::string_view header) {
  if (!header.starts_with("%PDF-")) return std::nullopt;
  const std::size_t line_end = header.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view version = header.substr(5, line_end - 5);
  const std::size_t dot = version.find('.');
  const auto major = number_at(version, 0);
  const auto minor = dot == std::string_view::npos ? std::nullopt : number_at(version, dot + 1);
  if (!major || !minor) return std::nullopt;
  if (*major > 1 || (*major == 1 && *minor >= 5)) return std::string(header);
  return "%PDF-1.5" + std::string(header.substr(line_end));
}

int width_of(std::uint64_t value) {
  int bytes = 1;
  while (value > 0xFF) {
    value >>= 8;
    ++bytes;
  }
  return bytes;
}

void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct XRefRows {
  std::vector<std::uint8_t> type;
  std::vector<std::uint64_t> field1;
  std::vector<std::uint64_t> field2;

  explicit XRefRows(std::size_t size) : type(size, 0), field1(size, 0), field2(size, 0) {}

  // The rows with PNG Up prediction, as /Predictor 12 describes them; `columns` gets the row size.
  std::string predicted(int w1, int w2) const {
    const std::size_t columns = static_cast<std::size_t>(1 + w1 + w2);
    std::string rows;
    rows.reserve(type.size() * (columns + 1));
    std::string previous(columns, '\0');
    std::string row;
    for (std::size_t i = 0; i < type.size(); ++i) {
      row.clear();
      row.push_back(static_cast<char>(type[i]));
      put_big_endian(row, field1[i], w1);
      put_big_endian(row, field2[i], w2);
      rows.push_back('\x02');
      for (std::size_t c = 0; c < columns; ++c) {
        rows.push_back(static_cast<char>(static_cast<unsigned char>(row[c]) -
                                         static_cast<unsigned char>(previous[c])));
      }
      previous.swap(row);
    }
    return rows;
  }
};

}  // namespace

std::optional<std::string> pack_object_streams(std::string_view pdf,
                                               const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
                                               const std::set<int>& top_level, int level,
                                               std::size_t stream_bytes) {
  // The classic table the writer ended with, and its trailer dictionary.
  const std::size_t startxref = pdf.rfind("\nstartxref\n");
  if (startxref == std::string_view::npos || startxref < 2) return std::nullopt;
  const auto table_offset = number_at(pdf, startxref + 11);
  if (!table_offset || *table_offset >= startxref ||
      !pdf.substr(*table_offset).starts_with("xref\n")) {
    return std::nullopt;
  }
  const std::size_t trailer_at = pdf.find("trailer <<", *table_offset);
  if (trailer_at == std::string_view::npos || pdf.substr(startxref - 2, 2) != ">>") {
    return std::nullopt;
  }
  std::string trailer(pdf.substr(trailer_at + 10, startxref - 2 - (trailer_at + 10)));

  std::vector<Written> objects;
  int size = 0;
  for (const auto& [id, entry] : xref) {
    if (id.getGen() != 0 || entry.getType() != 1) return std::nullopt;
    const auto offset = static_cast<std::size_t>(entry.getOffset());
    if (offset >= *table_offset) return std::nullopt;
    objects.push_back({id.getObj(), offset, 0});
    size = std::max(size, id.getObj() + 1);
  }
  if (objects.empty()) return std::nullopt;

  // The trailer keeps its entries; /Size is written anew.
  const std::string size_entry = " /Size " + std::to_string(size);
  const std::size_t size_at = trailer.find(size_entry);
  const std::size_t size_end = size_at + size_entry.size();
  if (size_at == std::string::npos || trailer.find(size_entry, size_end) != std::string::npos ||
      (size_end < trailer.size() && trailer[size_end] != ' ') ||
      trailer.find("/Encrypt") != std::string::npos || trailer.find("/Prev") != std::string::npos) {
    return std::nullopt;
  }
  trailer.erase(size_at, size_entry.size());

  // Objects in number order (the writer's traversal order); spans from the file order.
  std::vector<Written> by_offset = objects;
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Written& a, const Written& b) { return a.offset < b.offset; });
  std::map<int, std::size_t> ends;
  for (std::size_t i = 0; i < by_offset.size(); ++i) {
    by_offset[i].end = i + 1 < by_offset.size() ? by_offset[i + 1].offset : *table_offset;
    ends[by_offset[i].number] = by_offset[i].end;
  }
  for (Written& object : objects) object.end = ends[object.number];

  auto header = header_for_object_streams(pdf.substr(0, by_offset.front().offset));
  if (!header) return std::nullopt;

  // What goes into object streams: every object written on one line, except `top_level`.
  std::vector<std::pair<int, std::string_view>> packable;
  std::set<int> packed_numbers;
  for (const Written& object : objects) {
    if (top_level.contains(object.number)) continue;
    const std::string_view span = pdf.substr(object.offset, object.end - object.offset);
    const std::string opening = std::to_string(object.number) + " 0 obj\n";
    constexpr std::string_view closing = "\nendobj\n";
    if (!span.starts_with(opening) || !span.ends_with(closing) ||
        span.size() <= opening.size() + closing.size()) {
      continue;
    }
    const std::string_view body =
        span.substr(opening.size(), span.size() - opening.size() - closing.size());
    if (body.find('\n') != std::string_view::npos || body.find('\r') != std::string_view::npos) {
      continue;
    }
    packable.emplace_back(object.number, body);
    packed_numbers.insert(object.number);
  }
  if (packable.empty()) return std::nullopt;

  std::vector<std::vector<std::pair<int, std::string_view>>> groups(1);
  std::size_t group_bytes = 0;
  for (const auto& object : packable) {
    if (!groups.back().empty() && group_bytes + object.second.size() + 1 > stream_bytes) {
      groups.emplace_back();
      group_bytes = 0;
    }
    groups.back().push_back(object);
    group_bytes += object.second.size() + 1;
  }
  const int first_stream = size;
  const int xref_number = size + static_cast<int>(groups.size());
  const int new_size = xref_number + 1;
  XRefRows rows(static_cast<std::size_t>(new_size));

  std::string out = std::move(*header);
  out.reserve(pdf.size());
  for (const Written& object : by_offset) {
    if (packed_numbers.contains(object.number)) continue;
    rows.type[static_cast<std::size_t>(object.number)] = 1;
    rows.field1[static_cast<std::size_t>(object.number)] = out.size();
    out.append(pdf.substr(object.offset, object.end - object.offset));
  }

  std::vector<std::string> contents(groups.size());
  std::vector<std::size_t> firsts(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string index;
    std::size_t body_size = 0;
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      const auto& [number, body] = groups[g][i];
      if (i > 0) index += ' ';
      index += std::to_string(number) + ' ' + std::to_string(body_size);
      body_size += body.size() + 1;
      rows.type[static_cast<std::size_t>(number)] = 2;
      rows.field1[static_cast<std::size_t>(number)] = static_cast<std::uint64_t>(first_stream) + g;
      rows.field2[static_cast<std::size_t>(number)] = i;
    }
    index += '\n';
    firsts[g] = index.size();
    contents[g].reserve(index.size() + body_size);
    contents[g] = std::move(index);
    for (const auto& object : groups[g]) {
      contents[g].append(object.second);
      contents[g].push_back('\n');
    }
  }
  std::vector<std::optional<std::string>> packed(groups.size());
  deflate_in_parallel(groups.size(), level, [&](ZlibCodec& codec, std::size_t g) {
    packed[g] = codec.compress(contents[g], contents[g].size() + 1024);
  });
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!packed[g]) return std::nullopt;
    const int number = first_stream + static_cast<int>(g);
    rows.type[static_cast<std::size_t>(number)] = 1;
    rows.field1[static_cast<std::size_t>(number)] = out.size();
    out += std::to_string(number) + " 0 obj\n<< /Type /ObjStm /Length " +
           std::to_string(packed[g]->size()) + " /Filter /FlateDecode /N " +
           std::to_string(groups[g].size()) + " /First " + std::to_string(firsts[g]) +
           " >>\nstream\n";
    out += *packed[g];
    out += "\nendstream\nendobj\n";
  }

  const std::size_t xref_at = out.size();
  rows.type[static_cast<std::size_t>(xref_number)] = 1;
  rows.field1[static_cast<std::size_t>(xref_number)] = xref_at;
  const int w1 = width_of(*std::max_element(rows.field1.begin(), rows.field1.end()));
  const int w2 = width_of(*std::max_element(rows.field2.begin(), rows.field2.end()));
  ZlibCodec codec(level);
  const std::string predicted = rows.predicted(w1, w2);
  const auto packed_rows = codec.compress(predicted, predicted.size() + 1024);
  if (!packed_rows) return std::nullopt;
  out += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /Length " +
         std::to_string(packed_rows->size()) + " /Filter /FlateDecode /DecodeParms << /Columns " +
         std::to_string(1 + w1 + w2) + " /Predictor 12 >> /W [ 1 " + std::to_string(w1) + " " +
         std::to_string(w2) + " ] /Size " + std::to_string(new_size) + trailer + ">>\nstream\n";
  out += *packed_rows;
  out += "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

}  // namespace orvane
