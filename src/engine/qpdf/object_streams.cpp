#include "engine/qpdf/object_streams.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/deflate.h"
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

// Cross-reference stream rows that grow as objects are set.
class XRefTable {
 public:
  void set(int number, std::uint8_t type, std::uint64_t field1, std::uint64_t field2) {
    const auto at = static_cast<std::size_t>(number);
    if (at >= rows_.type.size()) {
      rows_.type.resize(at + 1, 0);
      rows_.field1.resize(at + 1, 0);
      rows_.field2.resize(at + 1, 0);
    }
    rows_.type[at] = type;
    rows_.field1[at] = field1;
    rows_.field2[at] = field2;
  }
  std::size_t size() const { return rows_.type.size(); }
  int width1() const {
    return width_of(*std::max_element(rows_.field1.begin(), rows_.field1.end()));
  }
  int width2() const {
    return width_of(*std::max_element(rows_.field2.begin(), rows_.field2.end()));
  }
  // The rows, predicted and deflated; empty when deflating failed.
  std::string encoded(int level) const {
    ZlibCodec codec(level);
    const std::string predicted = rows_.predicted(width1(), width2());
    return codec.compress(predicted, predicted.size() + 1024).value_or(std::string());
  }

 private:
  XRefRows rows_{0};
};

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

// Object streams written as they fill: a wave of a few is deflated on other threads while the
// caller goes on, and written once the next wave is full (or at the end).
class Packer {
 public:
  Packer(std::FILE* out, int level, std::size_t stream_bytes, std::function<int()> new_number)
      : out_(out), level_(level), stream_bytes_(stream_bytes), new_number_(std::move(new_number)) {}

  std::uint64_t position = 0;
  bool failed = false;

  void write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) failed = true;
    position += bytes.size();
  }

  // Adds a packable object to its group's object stream; ends that stream when it is full.
  bool add(int number, std::string_view body, std::size_t group, XRefTable& rows) {
    Stream& current = current_[std::min(group, current_.size() - 1)];
    if (!current.members.empty() && current.content.size() + body.size() + 1 > stream_bytes_) {
      if (!end_stream(current, rows)) return false;
    }
    append(current, number, body);
    return true;
  }

  // Ends the current object streams, if any, and writes every stream ended or added so far.
  bool flush(XRefTable& rows) {
    // The last streams of the groups share one when they fit in one: a small file is not given
    // a stream for each group.
    Stream& first = current_.front();
    for (std::size_t g = 1; g < current_.size(); ++g) {
      Stream& other = current_[g];
      if (other.members.empty() || first.content.size() + other.content.size() > stream_bytes_)
        continue;
      for (std::size_t i = 0; i < other.members.size(); ++i) {
        const std::size_t end =
            i + 1 < other.members.size() ? other.offsets[i + 1] : other.content.size();
        const std::string_view body =
            std::string_view(other.content).substr(other.offsets[i], end - other.offsets[i] - 1);
        append(first, other.members[i], body);
      }
      other = Stream{};
    }
    for (Stream& current : current_) {
      if (!end_stream(current, rows)) return false;
    }
    if (!write_deflated(rows)) return false;
    const Wave last = deflate(ended_, ended_whole_);
    return write_streams(ended_, last.packed, rows) &&
           write_wholes(ended_whole_, last.recoded, rows);
  }

  // See ObjectStreamWriter::add_stream.
  int add_stream(int number, std::string_view head, std::string_view data, Recode recode,
                 bool share, XRefTable& rows) {
    // Deflating anew is worth a thread's time, not the caller's.
    if (recode == Recode::reflate && data.size() > k_largest_recoded) recode = Recode::none;
    const std::size_t key = key_of(head, data, recode);
    if (share) {
      if (const int same = find_same(key, head, data, recode); same > 0) return same;
    }
    const std::size_t known = known_.size();
    by_key_.emplace(key, known);
    known_.push_back({number, recode});
    if (recode == Recode::none || data.size() > k_largest_recoded) {
      Whole whole{number, std::string(head), std::string(), recode, known};
      std::optional<std::string> done;
      if (recode != Recode::none) done = recoded(sync_codec(), head, data, recode);
      write_whole(whole, data, done, rows);
      return number;
    }
    whole_bytes_ += data.size();
    ended_whole_.push_back(std::make_unique<Whole>(
        Whole{number, std::string(head), std::string(data), recode, known}));
    known_.back().pending = ended_whole_.back().get();
    return launch_when_full(rows) ? number : 0;
  }

  std::FILE* file() const { return out_; }

  bool holds_at(std::uint64_t offset, std::span<const std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    if (failed || offset > position || size > position - offset) return false;
    bool same = std::fflush(out_) == 0 && platform::seek_file(out_, offset);
    std::string chunk;
    for (const std::string_view part : parts) {
      for (std::size_t at = 0; same && at < part.size();) {
        chunk.resize(std::min(part.size() - at, k_read_back_chunk));
        same = std::fread(chunk.data(), 1, chunk.size(), out_) == chunk.size() &&
               part.substr(at, chunk.size()) == chunk;
        at += chunk.size();
      }
    }
    // Back to the end, where the next write goes (a read must not be followed by a write without
    // a seek in between).
    if (!platform::seek_file(out_, position)) failed = true;
    return same && !failed;
  }

  // The number of a new object; 0 when none can be had.
  int new_number() { return new_number_(); }

 private:
  struct Stream {
    int number = 0;
    std::string index;  // then the whole content: the index, a line feed and the objects
    std::string content;
    std::size_t first = 0;
    std::vector<int> members;
    std::vector<std::size_t> offsets;  // of the members in `content`
  };

  static void append(Stream& stream, int number, std::string_view body) {
    if (!stream.members.empty()) stream.index += ' ';
    stream.index += std::to_string(number) + ' ' + std::to_string(stream.content.size());
    stream.offsets.push_back(stream.content.size());
    stream.content.append(body);
    stream.content += '\n';
    stream.members.push_back(number);
  }
  // A stream whose data is deflated (anew) on the wave's threads.
  struct Whole {
    int number = 0;
    std::string head;  // its dictionary without /Length and ">>"
    std::string data;  // as added (empty when written at once)
    Recode recode = Recode::none;
    std::size_t known = 0;  // in known_

    // About how many bytes its deflating reads.
    [[nodiscard]] std::size_t work() const {
      return recode == Recode::reflate ? data.size() * 6 : data.size();
    }
  };
  // Every stream added, to find one added again: where it was written, or what waits to be.
  struct Known {
    int number = 0;
    Recode recode = Recode::none;
    const Whole* pending = nullptr;  // while it waits to be written
    std::uint64_t offset = 0;        // where its head was written
    std::size_t size = 0;            // of its head, the rest of its dictionary and its data
    bool recoded = false;            // written with new bytes
  };
  struct Wave {
    std::vector<std::optional<std::string>> packed;   // of the object streams
    std::vector<std::optional<std::string>> recoded;  // of the whole streams
  };
  static constexpr std::size_t k_streams_at_once = 2 * k_max_threads;
  static constexpr std::size_t k_wholes_at_once = 256;
  static constexpr std::size_t k_whole_bytes_at_once = std::size_t{2} << 20;
  // Larger streams are deflated where they come, not held a second time (and not deflated anew).
  static constexpr std::size_t k_largest_recoded = std::size_t{4} << 20;
  static constexpr std::size_t k_largest_reflated = std::size_t{64} << 20;
  static constexpr std::size_t k_sampled = 1024;
  static constexpr std::size_t k_piece = 64;
  static constexpr std::size_t k_read_back_chunk = std::size_t{64} << 10;

  // Numbers the stream `current` fills; once enough streams are waiting, writes them.
  bool end_stream(Stream& current, XRefTable& rows) {
    if (current.members.empty()) return true;
    current.number = new_number_();
    if (current.number <= 0) return false;
    current.index += '\n';
    current.first = current.index.size();
    current.index += current.content;
    release(current.content);
    ended_.push_back(std::move(current));
    current = Stream{};
    return launch_when_full(rows);
  }

  // Once enough streams wait, the previous wave is written, and this one deflated on other
  // threads while the caller goes on preparing the next.
  bool launch_when_full(XRefTable& rows) {
    if (ended_.size() < k_streams_at_once && whole_bytes_ < k_whole_bytes_at_once &&
        ended_whole_.size() < k_wholes_at_once) {
      return true;
    }
    if (!write_deflated(rows)) return false;
    in_flight_ = std::move(ended_);
    ended_ = std::vector<Stream>();
    in_flight_whole_ = std::move(ended_whole_);
    ended_whole_ = std::vector<std::unique_ptr<Whole>>();
    whole_bytes_ = 0;
    try {
      // Off the caller's processor, which it would otherwise share for a while.
      deflating_ = std::async(std::launch::async, [this, busy = platform::current_processor()] {
        platform::avoid_processor_here(busy);
        return deflate(in_flight_, in_flight_whole_);
      });
    } catch (const std::system_error&) {
      in_flight_packed_ = deflate(in_flight_, in_flight_whole_);  // no thread to be had: here
    }
    return true;
  }

  Wave deflate(const std::vector<Stream>& streams,
               const std::vector<std::unique_ptr<Whole>>& wholes) const {
    Wave wave;
    wave.packed.resize(streams.size());
    wave.recoded.resize(wholes.size());
    std::size_t bytes = 0;
    for (const Stream& stream : streams) bytes += stream.index.size();
    for (const auto& whole : wholes) bytes += whole->work();
    ZlibCodec codec(level_);
    deflate_in_parallel(streams.size() + wholes.size(), {.bytes = bytes}, codec,
                        [&](ZlibCodec& worker, std::size_t k) {
                          if (k < streams.size()) {
                            packed_into(wave.packed[k], worker, streams[k].index);
                          } else {
                            k -= streams.size();
                            wave.recoded[k] = recoded(worker, *wholes[k]);
                          }
                        });
    return wave;
  }

  static void packed_into(std::optional<std::string>& packed, ZlibCodec& codec,
                          std::string_view content) {
    packed = codec.compress(content, content.size() + 1024);
  }

  // Waits for the wave being deflated, if any, and writes it.
  bool write_deflated(XRefTable& rows) {
    if (deflating_.valid()) {
      try {
        in_flight_packed_ = deflating_.get();
      } catch (const std::exception&) {
        return false;
      }
    }
    const bool written = write_streams(in_flight_, in_flight_packed_.packed, rows) &&
                         write_wholes(in_flight_whole_, in_flight_packed_.recoded, rows);
    in_flight_.clear();
    in_flight_whole_.clear();
    in_flight_packed_ = Wave{};
    return written;
  }

  bool write_wholes(std::vector<std::unique_ptr<Whole>>& wholes,
                    const std::vector<std::optional<std::string>>& recoded, XRefTable& rows) {
    if (recoded.size() != wholes.size()) return false;
    for (std::size_t k = 0; k < wholes.size(); ++k)
      write_whole(*wholes[k], wholes[k]->data, recoded[k], rows);
    wholes.clear();
    return true;
  }

  // Writes `whole` with `data`, or `new_bytes` when there are those.
  void write_whole(const Whole& whole, std::string_view data,
                   const std::optional<std::string>& new_bytes, XRefTable& rows) {
    Known& known = known_[whole.known];
    rows.set(whole.number, 1, position, 0);
    write(std::to_string(whole.number) + " 0 obj\n");
    known.offset = position;
    known.pending = nullptr;
    known.recoded = new_bytes.has_value();
    const std::string_view bytes = new_bytes ? std::string_view(*new_bytes) : data;
    const std::string tail = head_tail(whole.recode, new_bytes.has_value(), bytes.size());
    known.size = whole.head.size() + tail.size() + bytes.size();
    write(whole.head);
    write(tail);
    write(bytes);
    write("\nendstream\nendobj\n");
  }

  // What follows a whole stream's head up to its data.
  static std::string head_tail(Recode recode, bool recoded, std::size_t size) {
    std::string tail = recode == Recode::deflate && recoded ? "/Filter/FlateDecode" : "";
    return tail + "/Length " + std::to_string(size) + ">>\nstream\n";
  }

  // The number of a stream added before with `head` and `data` and the same `recode`, which it
  // would be written as; 0 for none.
  int find_same(std::size_t key, std::string_view head, std::string_view data, Recode recode) {
    const auto [first, last] = by_key_.equal_range(key);
    std::optional<std::optional<std::string>> mine;  // recoded on first need
    for (auto at = first; at != last; ++at) {
      const Known& known = known_[at->second];
      if (known.recode != recode) continue;
      if (known.pending != nullptr) {
        if (known.pending->head == head && known.pending->data == data) return known.number;
        continue;
      }
      // Written: the bytes in the file are compared with what these would be written as.
      if (known.recoded && !mine) mine = recoded(sync_codec(), head, data, recode);
      const bool recoded_too = known.recoded && *mine;
      if (known.recoded && !recoded_too) continue;
      const std::string_view bytes = recoded_too ? std::string_view(**mine) : data;
      const std::string tail = head_tail(recode, recoded_too, bytes.size());
      const std::array<std::string_view, 3> parts{head, tail, bytes};
      if (known.size == head.size() + tail.size() + bytes.size() && holds_at(known.offset, parts))
        return known.number;
    }
    return 0;
  }

  static std::size_t key_of(std::string_view head, std::string_view data, Recode recode) {
    const std::hash<std::string_view> hash;
    std::size_t key = hash(head) + static_cast<std::size_t>(recode);
    const auto mix = [&key, &hash](std::string_view piece) {
      key = (key ^ hash(piece)) * 0x100000001B3;
    };
    // Larger data is known by pieces of it: a candidate's bytes are compared whole.
    if (data.size() <= k_sampled) {
      mix(data);
    } else {
      const std::size_t step = (data.size() - k_piece) / 15;
      for (std::size_t i = 0; i < 16; ++i) mix(data.substr(i * step, k_piece));
    }
    return key;
  }

  static std::optional<std::string> recoded(ZlibCodec& codec, const Whole& whole) {
    return recoded(codec, whole.head, whole.data, whole.recode);
  }

  // The new bytes of a stream with `data`, or nullopt when it stays as it is.
  static std::optional<std::string> recoded(ZlibCodec& codec, std::string_view head,
                                            std::string_view data, Recode recode) {
    std::ignore = head;
    if (recode == Recode::deflate)
      return data.empty() ? std::nullopt : codec.compress(data, data.size());
    if (recode != Recode::reflate || data.size() < 2) return std::nullopt;
    const auto content = codec.decompress(data, k_largest_reflated);
    if (!content) return std::nullopt;
    auto packed = codec.compress(*content, data.size() - 1);
    codec.trim();
    return packed;
  }

  ZlibCodec& sync_codec() {
    if (!sync_codec_) sync_codec_.emplace(level_);
    return *sync_codec_;
  }

  bool write_streams(std::vector<Stream>& streams,
                     const std::vector<std::optional<std::string>>& packed, XRefTable& rows) {
    if (packed.size() != streams.size()) return false;
    for (std::size_t k = 0; k < streams.size(); ++k) {
      if (!packed[k]) return false;
      const Stream& stream = streams[k];
      rows.set(stream.number, 1, position, 0);
      for (std::size_t i = 0; i < stream.members.size(); ++i)
        rows.set(stream.members[i], 2, static_cast<std::uint64_t>(stream.number), i);
      write(std::to_string(stream.number) + " 0 obj\n<</Type/ObjStm/N " +
            std::to_string(stream.members.size()) + "/First " + std::to_string(stream.first) +
            "/Filter/FlateDecode/Length " + std::to_string(packed[k]->size()) + ">>\nstream\n");
      write(*packed[k]);
      write("\nendstream\nendobj\n");
    }
    streams.clear();
    return true;
  }

  std::FILE* out_;
  int level_;
  std::size_t stream_bytes_;
  std::function<int()> new_number_;
  std::array<Stream, k_object_stream_groups> current_;  // the stream each group fills
  std::vector<Stream> ended_;
  std::vector<std::unique_ptr<Whole>> ended_whole_;
  std::size_t whole_bytes_ = 0;  // of ended_whole_
  // The wave being deflated, or deflated and not yet written.
  std::vector<Stream> in_flight_;
  std::vector<std::unique_ptr<Whole>> in_flight_whole_;
  Wave in_flight_packed_;
  std::vector<Known> known_;
  std::unordered_multimap<std::size_t, std::size_t> by_key_;  // key_of -> in known_
  std::optional<ZlibCodec> sync_codec_;
  // Last, so that it is destroyed first: its destructor waits for the thread using the above.
  std::future<Wave> deflating_;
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

struct ObjectStreamWriter::State {
  State(std::FILE* out, int deflate_level, std::size_t stream_bytes,
        std::function<int()> new_number)
      : packer(out, deflate_level, stream_bytes, std::move(new_number)), level(deflate_level) {}
  Packer packer;
  XRefTable rows;
  int level;
};

ObjectStreamWriter::ObjectStreamWriter(std::FILE* output, int level, std::size_t stream_bytes,
                                       std::function<int()> new_number)
    : state_(std::make_unique<State>(output, level, stream_bytes, std::move(new_number))) {}

ObjectStreamWriter::~ObjectStreamWriter() = default;

void ObjectStreamWriter::write(std::string_view bytes) {
  state_->packer.write(bytes);
}

void ObjectStreamWriter::start_whole(int number) {
  state_->rows.set(number, 1, state_->packer.position, 0);
}

int ObjectStreamWriter::add_stream(int number, std::string_view head, std::string_view data,
                                   Recode recode, bool share) {
  return state_->packer.add_stream(number, head, data, recode, share, state_->rows);
}

bool ObjectStreamWriter::add(int number, std::string_view body, std::size_t group) {
  return state_->packer.add(number, body, group, state_->rows);
}

std::expected<bool, std::string> ObjectStreamWriter::finish(std::string_view trailer_entries) {
  Packer& packer = state_->packer;
  XRefTable& rows = state_->rows;
  if (!packer.flush(rows)) return false;
  const int xref_number = packer.new_number();
  if (xref_number <= 0) return false;
  rows.set(xref_number, 1, packer.position, 0);
  const std::uint64_t xref_at = packer.position;
  const std::string stream = rows.encoded(state_->level);
  if (stream.empty()) return false;
  packer.write(std::to_string(xref_number) + " 0 obj\n<</Type/XRef/Size " +
               std::to_string(rows.size()) + "/W[1 " + std::to_string(rows.width1()) + " " +
               std::to_string(rows.width2()) + "]/Filter/FlateDecode/DecodeParms<</Columns " +
               std::to_string(1 + rows.width1() + rows.width2()) + "/Predictor 12>>/Length " +
               std::to_string(stream.size()) + std::string(trailer_entries) + ">>\nstream\n");
  packer.write(stream);
  packer.write("\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
  if (packer.failed || std::fflush(packer.file()) != 0)
    return std::unexpected(std::string("cannot write the packed file"));
  return true;
}

}  // namespace orvane
