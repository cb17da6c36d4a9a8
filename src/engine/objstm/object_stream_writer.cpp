#include "engine/objstm/object_stream_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/deflate.h"
#include "engine/objstm/xref_rows.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace orvane {
namespace {

// Empties `text` and gives its memory back (assigning an empty string would keep the buffer).
void release(std::string& text) {
  std::string().swap(text);
}

// Object streams written as they fill: a wave of a few is deflated on other threads (when the
// worker budget grants them) while the caller goes on, and written once the next wave is full (or
// at the end).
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
    // Off the caller's processor, which it would otherwise share for a while.
    const bool started = deflating_.start([this, busy = platform::current_processor()] {
      platform::avoid_processor_here(busy);
      in_flight_packed_ = deflate(in_flight_, in_flight_whole_);
    });
    if (!started) in_flight_packed_ = deflate(in_flight_, in_flight_whole_);  // no thread: here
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
    try {
      deflating_.join();
    } catch (const std::exception&) {
      return false;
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
  workers::Helper deflating_;
};

}  // namespace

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
