#include "engine/qpdf/object_streams.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/deflate.h"
#include "engine/objstm/xref_rows.h"
#include "platform/platform.h"

namespace orvane {
namespace {

// Empties `text` and gives its memory back (assigning an empty string would keep the buffer).
void release(std::string& text) {
  std::string().swap(text);
}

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

constexpr std::size_t k_copy_chunk = std::size_t{1} << 20;

// A file written in sequence, counting its bytes.
struct FileOutput {
  std::FILE* file;
  std::uint64_t position = 0;
  bool failed = false;

  void write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failed = true;
    position += bytes.size();
  }
};

// The file the writer has just written, read back in spans.
struct WrittenFile {
  std::FILE* file;
  std::uint64_t size = 0;

  // Reads `into.size()` bytes from where the stream is, or at `offset`.
  bool read(std::string& into, std::size_t from = 0) const {
    return std::fread(into.data() + from, 1, into.size() - from, file) == into.size() - from;
  }
  bool read_at(std::uint64_t offset, std::string& into) const {
    return platform::seek_file(file, offset) && read(into);
  }

  // Flushes the file, takes its length and reads its last 4 KiB (where startxref is) into
  // `tail`.
  bool open(std::string& tail) {
    if (std::fflush(file) != 0) return false;
    const auto length = platform::file_length(file);
    if (!length) return false;
    size = *length;
    tail.assign(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)), '\0');
    return read_at(size - tail.size(), tail);
  }
};

std::unexpected<std::string> cannot_read() {
  return std::unexpected(std::string("cannot read the written file"));
}

}  // namespace

std::expected<bool, std::string> pack_object_streams(
    std::FILE* input, std::FILE* output, const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
    const std::set<int>& top_level, ZlibCodec& codec, std::size_t stream_bytes,
    std::size_t threads) {
  WrittenFile in{input};
  std::string tail;
  if (!in.open(tail)) return cannot_read();
  const std::uint64_t file_size = in.size;
  const std::uint64_t tail_size = tail.size();

  // The classic table the writer ended with, and its trailer dictionary.
  const std::size_t startxref_in_tail = tail.rfind("\nstartxref\n");
  if (startxref_in_tail == std::string::npos) return false;
  const std::uint64_t startxref = file_size - tail_size + startxref_in_tail;
  const auto table_offset = number_at(tail, startxref_in_tail + 11);
  if (startxref < 2 || !table_offset || *table_offset >= startxref) return false;
  std::string table(static_cast<std::size_t>(startxref - *table_offset), '\0');
  if (!in.read_at(*table_offset, table)) return cannot_read();
  const std::size_t trailer_at = table.find("trailer <<");
  if (!table.starts_with("xref\n") || trailer_at == std::string::npos ||
      trailer_at + 10 > table.size() - 2 || !table.ends_with(">>")) {
    return false;
  }
  std::string trailer = table.substr(trailer_at + 10, table.size() - 2 - (trailer_at + 10));
  release(table);

  std::vector<Written> objects;
  int size = 0;
  for (const auto& [id, entry] : xref) {
    if (id.getGen() != 0 || entry.getType() != 1 || entry.getOffset() < 0) return false;
    const auto offset = static_cast<std::size_t>(entry.getOffset());
    if (offset >= *table_offset) return false;
    objects.push_back({id.getObj(), offset, 0});
    size = std::max(size, id.getObj() + 1);
  }
  if (objects.empty()) return false;

  // The trailer keeps its entries; /Size is written anew.
  const std::string size_entry = " /Size " + std::to_string(size);
  const std::size_t size_at = trailer.find(size_entry);
  const std::size_t size_end = size_at + size_entry.size();
  if (size_at == std::string::npos || trailer.find(size_entry, size_end) != std::string::npos ||
      (size_end < trailer.size() && trailer[size_end] != ' ') ||
      trailer.find("/Encrypt") != std::string::npos || trailer.find("/Prev") != std::string::npos) {
    return false;
  }
  trailer.erase(size_at, size_entry.size());

  // Spans from the file order.
  std::sort(objects.begin(), objects.end(),
            [](const Written& a, const Written& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < objects.size(); ++i) {
    objects[i].end = i + 1 < objects.size() ? objects[i + 1].offset : *table_offset;
    if (objects[i].end <= objects[i].offset) return false;  // two objects at one offset
  }

  std::string header_bytes(objects.front().offset, '\0');
  if (!in.read_at(0, header_bytes)) return cannot_read();
  auto header = header_for_object_streams(header_bytes);
  if (!header) return false;

  // One pass through the file: what goes into object streams (every object written on one line,
  // except `top_level`) is kept, everything else is copied to the output as it comes.
  FileOutput out{output};
  out.write(*header);
  XRefRows rows(static_cast<std::size_t>(size));
  struct Body {
    int number = 0;
    std::size_t at = 0;  // in `bodies`
    std::size_t size = 0;
  };
  std::string bodies;
  std::vector<Body> packable;
  std::string span;
  std::uint64_t position = objects.front().offset;
  for (const Written& object : objects) {
    if (object.offset != position && !platform::seek_file(input, object.offset))
      return cannot_read();
    position = object.end;
    const std::uint64_t length = object.end - object.offset;
    const std::string opening = std::to_string(object.number) + " 0 obj\n";
    constexpr std::string_view closing = "\nendobj\n";
    // A longer object is looked at by its first piece: a line break there (a stream's
    // dictionary ends with one) settles that it stays outside without reading it all.
    span.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, k_copy_chunk)));
    if (!in.read(span)) return cannot_read();
    bool one_line = !top_level.contains(object.number) && span.starts_with(opening) &&
                    span.find_first_of("\r\n", opening.size()) >=
                        span.size() - (span.size() < length ? 0 : closing.size());
    if (one_line && span.size() < length) {
      const std::size_t first = span.size();
      span.resize(static_cast<std::size_t>(length));
      if (!in.read(span, first)) return cannot_read();
    }
    if (one_line) {
      one_line = span.ends_with(closing) && span.size() > opening.size() + closing.size() &&
                 std::string_view(span)
                         .substr(opening.size(), span.size() - opening.size() - closing.size())
                         .find_first_of("\r\n") == std::string_view::npos;
    }
    if (one_line) {
      const std::size_t body_size = span.size() - opening.size() - closing.size();
      packable.push_back({object.number, bodies.size(), body_size});
      bodies.append(span, opening.size(), body_size);
      continue;
    }
    rows.type[static_cast<std::size_t>(object.number)] = 1;
    rows.field1[static_cast<std::size_t>(object.number)] = out.position;
    out.write(span);
    for (std::uint64_t left = length - span.size(); left > 0;) {
      span.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, k_copy_chunk)));
      if (!in.read(span)) return cannot_read();
      out.write(span);
      left -= span.size();
    }
  }
  if (packable.empty()) return false;
  release(span);

  // Object streams in object number order (the writer's traversal order).
  std::sort(packable.begin(), packable.end(),
            [](const Body& a, const Body& b) { return a.number < b.number; });
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, end) of `packable`
  std::size_t group_bytes = 0;
  for (std::size_t i = 0; i < packable.size(); ++i) {
    if (groups.empty() || (groups.back().second > groups.back().first &&
                           group_bytes + packable[i].size + 1 > stream_bytes)) {
      groups.emplace_back(i, i);
      group_bytes = 0;
    }
    ++groups.back().second;
    group_bytes += packable[i].size + 1;
  }
  const int first_stream = size;
  const int xref_number = size + static_cast<int>(groups.size());
  const int new_size = xref_number + 1;
  rows.type.resize(static_cast<std::size_t>(new_size), 0);
  rows.field1.resize(static_cast<std::size_t>(new_size), 0);
  rows.field2.resize(static_cast<std::size_t>(new_size), 0);

  // Deflated a few groups at a time, so only those are held in memory besides the bodies.
  constexpr std::size_t k_groups_at_once = 4 * k_max_threads;
  for (std::size_t wave = 0; wave < groups.size(); wave += k_groups_at_once) {
    const std::size_t count = std::min(k_groups_at_once, groups.size() - wave);
    std::vector<std::string> contents(count);
    std::vector<std::size_t> firsts(count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t g = wave + k;
      const auto [begin, end] = groups[g];
      std::string index;
      std::size_t body_size = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const Body& body = packable[i];
        if (i > begin) index += ' ';
        index += std::to_string(body.number) + ' ' + std::to_string(body_size);
        body_size += body.size + 1;
        rows.type[static_cast<std::size_t>(body.number)] = 2;
        rows.field1[static_cast<std::size_t>(body.number)] =
            static_cast<std::uint64_t>(first_stream) + g;
        rows.field2[static_cast<std::size_t>(body.number)] = i - begin;
      }
      index += '\n';
      firsts[k] = index.size();
      contents[k].reserve(index.size() + body_size);
      contents[k] += index;
      for (std::size_t i = begin; i < end; ++i) {
        contents[k].append(bodies, packable[i].at, packable[i].size);
        contents[k].push_back('\n');
      }
    }
    if (wave + count == groups.size()) release(bodies);  // all in `contents` now
    std::vector<std::optional<std::string>> packed(count);
    std::size_t bytes = 0;
    for (const std::string& content : contents) bytes += content.size();
    const auto pack_one = [&](ZlibCodec& worker, std::size_t k) {
      packed[k] = worker.compress(contents[k], contents[k].size() + 1024);
      release(contents[k]);
    };
    deflate_in_parallel(count, {.bytes = bytes, .threads = threads}, codec, pack_one);
    for (std::size_t k = 0; k < count; ++k) {
      if (!packed[k]) return false;
      const std::size_t g = wave + k;
      const int number = first_stream + static_cast<int>(g);
      rows.type[static_cast<std::size_t>(number)] = 1;
      rows.field1[static_cast<std::size_t>(number)] = out.position;
      out.write(std::to_string(number) + " 0 obj\n<< /Type /ObjStm /Length " +
                std::to_string(packed[k]->size()) + " /Filter /FlateDecode /N " +
                std::to_string(groups[g].second - groups[g].first) + " /First " +
                std::to_string(firsts[k]) + " >>\nstream\n");
      out.write(*packed[k]);
      out.write("\nendstream\nendobj\n");
    }
  }

  const std::uint64_t xref_at = out.position;
  rows.type[static_cast<std::size_t>(xref_number)] = 1;
  rows.field1[static_cast<std::size_t>(xref_number)] = xref_at;
  const int w1 = width_of(*std::max_element(rows.field1.begin(), rows.field1.end()));
  const int w2 = width_of(*std::max_element(rows.field2.begin(), rows.field2.end()));
  const std::string predicted = rows.predicted(w1, w2);
  const auto packed_rows = codec.compress(predicted, predicted.size() + 1024);
  if (!packed_rows) return false;
  out.write(std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /Length " +
            std::to_string(packed_rows->size()) +
            " /Filter /FlateDecode /DecodeParms << /Columns " + std::to_string(1 + w1 + w2) +
            " /Predictor 12 >> /W [ 1 " + std::to_string(w1) + " " + std::to_string(w2) +
            " ] /Size " + std::to_string(new_size) + trailer + ">>\nstream\n");
  out.write(*packed_rows);
  out.write("\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
  if (out.failed || std::fflush(output) != 0)
    return std::unexpected(std::string("cannot write the packed file"));
  return true;
}

}  // namespace orvane
