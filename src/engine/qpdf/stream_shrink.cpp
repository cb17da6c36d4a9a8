// Making streams smaller without changing what they decode to.
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFSystemError.hh>

#include "engine/deflate.h"
#include "engine/qpdf/streams.h"
#include "engine/transport_filters.h"
#include "platform/platform.h"

namespace orvane::qpdf {
namespace {

// An unfiltered stream is deflated only when that saves at least this much: zlib's header and
// checksum plus the new "Filter" entry cost about as much.
constexpr std::size_t k_min_gain = 20;
// Flate layers that would decode to more than this are left as they are.
constexpr std::size_t k_max_decoded = std::size_t{256} << 20;
// Stream bytes held in memory at once while they are being compressed, for each thread when there
// are several; a larger stream is compressed on its own.
constexpr std::size_t k_batch_bytes_per_thread = std::size_t{2} << 20;
// A document sized for one thread still shares out its small streams: those whose deflate work
// is this much at most, stored and decoded. A thread deflating only such streams touches about
// 1.3 MiB of its compressor (0.5 MiB and 20 bytes for each byte deflated), so four of them hold
// less than one thread deflating a stream of 300 KiB or more.
constexpr std::size_t k_small_work = std::size_t{32} << 10;
// Small streams' stored bytes held at once, and how many of them are worth another thread.
constexpr std::size_t k_small_batch = std::size_t{256} << 10;
constexpr std::size_t k_small_bytes_per_thread = std::size_t{32} << 10;
// The threads' heaps and code add about 0.4 MiB to the peak even when the small streams' work is
// less than a larger stream's: a document that held a stream or its content of this size whole
// (qpdf streams through such content) deflates its small streams on one thread.
constexpr std::size_t k_small_document_peak = std::size_t{512} << 10;
// A Flate stream at least this large lets go of its stored bytes once they are decoded: it is
// then held decoded, and its new bytes are being made. A stream that was this large, stored or
// decoded, gives the heap's free memory back when it is done. A Flate stream of this size with
// nothing above it is inflated as qpdf reads it (shrink_large_flate), never held as stored.
constexpr std::size_t k_large_stream = std::size_t{1} << 20;
// Content longer than this of a stream that is inflated as it is read is deflated in pieces of
// this size, so that it is never held whole beside a compressor and its new bytes. At this size
// joined pieces cost about 0.04 % more than one deflate of the whole at the same level. (At 1 MiB,
// 0.15 % to 1.4 %.)
constexpr std::size_t k_piece_bytes = std::size_t{4} << 20;
// libdeflate's level for those pieces: its most thorough, which more than makes up for the joins
// (0.3 % smaller than one level-10 deflate of the whole on page content, where level 11 is 0.2 %
// smaller; on a photograph level 11 gains only 0.001 %, about what a join costs), for 30 % more
// time on page content (but 5 times the time on an image of few colours).
constexpr int k_piece_level = 12;

// A hash of stream bytes that can be taken as they come: the same whether the bytes are seen at
// once or in parts.
class ContentHash {
 public:
  void add(std::string_view bytes) {
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  [[nodiscard]] std::size_t value() const { return (std::size_t{crc_} << 32) ^ size_; }

 private:
  std::uint32_t crc_ = 0;
  std::size_t size_ = 0;
};

std::size_t hash_of(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash.value();
}

// Stream bytes as qpdf reads them, handed to a callback in the parts it reads.
class Tap : public Pipeline {
 public:
  explicit Tap(std::function<void(std::string_view)> take)
      : Pipeline("stream tap", nullptr), take_(std::move(take)) {}
  void write(unsigned char const* data, size_t len) override {
    take_(std::string_view(reinterpret_cast<const char*>(data), len));
  }
  void finish() override {}

 private:
  std::function<void(std::string_view)> take_;
};

// Passes `stream`'s stored bytes to `take` as qpdf reads them; false when they cannot be read.
bool read_stored(QPDFObjectHandle& stream, const std::function<void(std::string_view)>& take) {
  Tap tap(take);
  return stream.pipeStreamData(&tap, nullptr, 0, qpdf_dl_none, false, false);
}

// The length the stream's dictionary gives it, 0 when it gives none.
std::size_t declared_length(QPDFObjectHandle& stream) {
  QPDFObjectHandle length = stream.getDict().getKey("/Length");
  long long value = 0;
  if (length.getValueAsInt(value) && value > 0) return static_cast<std::size_t>(value);
  return 0;
}

// `stream`'s stored bytes, read into one buffer (getRawStreamData holds them twice on the way);
// throws when they cannot be read.
std::string stored_bytes(QPDFObjectHandle& stream) {
  std::string bytes;
  bytes.reserve(std::min(declared_length(stream), k_batch_bytes_per_thread * k_max_threads));
  if (!read_stored(stream, [&](std::string_view part) { bytes.append(part); }))
    throw std::runtime_error("the stream's data cannot be read");
  return bytes;
}

bool is_named(QPDFObjectHandle object, std::string_view name, std::string_view abbreviation) {
  return object.isName() && (object.getName() == name || object.getName() == abbreviation);
}

// What is done to one stream's bytes; filled on the calling thread, run on any thread.
struct StreamWork {
  enum class Text { ascii85, ascii_hex };
  enum class Below { nothing, flate, other };

  QPDFObjGen id;                       // the stream's
  std::string raw;                     // the stream's bytes as stored; only read by run()
  std::vector<Text> layers;            // outer text encodings, dropped
  Below below = Below::other;          // what lies under them
  bool may_deflate = false;            // for Below::nothing: whether to deflate
  bool deflated = false;               // run() added a Flate layer
  std::optional<std::string> smaller;  // run()'s new bytes, when they are smaller
  std::size_t hash = 0;                // of the final bytes
  bool spilled = false;                // `smaller` was moved to the spill file
  std::size_t largest = 0;             // the most bytes held at once, stored or decoded

  [[nodiscard]] std::string_view stored() const { return raw; }
  // Whether run() has anything to do: text layers to drop, or a layer to deflate.
  [[nodiscard]] bool works() const { return !layers.empty() || below != Below::other; }
  // Whether the stream is inflated as qpdf reads it instead (shrink_large_flate), given the
  // length its dictionary declares.
  [[nodiscard]] bool inflated_as_read(std::size_t declared) const {
    return layers.empty() && below == Below::flate && declared >= k_large_stream;
  }

  // Does the work, unless it would deflate or decode more than `most` bytes: then false, and
  // nothing is changed.
  bool run(ZlibCodec& codec, std::size_t most = k_max_decoded) {
    const std::size_t stored_size = raw.size();
    if (works() && stored_size > most) return false;
    largest = stored_size;
    const bool large = stored_size >= k_large_stream;
    if (large) hash = hash_of(stored());  // before the bytes may go
    if (!transform(codec, large, most)) return false;
    if (smaller && smaller->size() >= stored_size) {
      smaller.reset();
      deflated = false;
    }
    if (smaller) {
      hash = hash_of(*smaller);
    } else if (!large) {
      hash = hash_of(stored());
    }
    return true;
  }

  // Drops the text layers, then deflates plain data or re-deflates the Flate layer below them.
  // The decoded content stays the same: a Flate layer gives way to another Flate layer of the
  // same bytes, so DecodeParms (predictors) keep their meaning. Images are never decoded.
  // With `let_go`, a Flate layer's stored bytes are released once decoded. False, with nothing
  // changed, when the bytes to deflate would be more than `most` (a Flate layer that does not
  // decode within `most`, when that is below k_max_decoded, counts as such).
  bool transform(ZlibCodec& codec, bool let_go, std::size_t most) {
    if (!works()) return true;
    std::string decoded;
    std::string_view data = stored();
    for (const Text layer : layers) {
      auto next = layer == Text::ascii85 ? decode_ascii85(data) : decode_ascii_hex(data);
      if (!next) return true;
      decoded = std::move(*next);
      data = decoded;
    }
    std::optional<std::string> packed;
    if (below == Below::nothing && may_deflate && data.size() >= k_min_gain) {
      if (data.size() > most) return false;
      packed = codec.compress(data, data.size() - k_min_gain);
      deflated = packed.has_value();
    } else if (below == Below::flate && data.size() > 1) {
      const auto content = codec.decompress(data, std::min(most, k_max_decoded));
      if (!content && most < k_max_decoded) return false;
      if (content) {
        largest = std::max(largest, content->size());
        const std::size_t limit = data.size() - 1;
        if (let_go && layers.empty()) std::string().swap(raw);
        packed = codec.compress(*content, limit);
      }
    }
    if (packed) {
      smaller = std::move(packed);
    } else if (!layers.empty()) {
      smaller = std::move(decoded);
    }
    return true;
  }
};

// After a large stream: the heap's free memory goes back to the system, so that the next large
// buffers land in fresh pages instead of the heap growing around the holes of the last ones.
void give_back_memory(ZlibCodec& codec) {
  codec.release();
  platform::give_back_memory();
}

// The work for one stream, its bytes not read yet. Its bytes stay as they are when its data is
// external, or its filter list is empty or malformed, or its DecodeParms do not line up with its
// filters.
StreamWork plan_stream(QPDFObjectHandle& stream, bool metadata_plain) {
  StreamWork work;
  work.id = stream.getObjGen();

  QPDFObjectHandle dict = stream.getDict();
  if (dict.hasKey("/F")) return work;
  std::vector<QPDFObjectHandle> filters;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray()) {
    filters = filter.getArrayAsVector();
    if (filters.empty()) return work;
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (!parms.isNull() && !(parms.isArray() && (parms.getArrayNItems() == 0 ||
                                                 static_cast<std::size_t>(parms.getArrayNItems()) ==
                                                     filters.size()))) {
      return work;
    }
  } else if (filter.isName()) {
    filters.push_back(filter);
  } else if (!filter.isNull()) {
    return work;
  }

  std::size_t at = 0;
  for (; at < filters.size(); ++at) {
    if (is_named(filters[at], "/ASCII85Decode", "/A85")) {
      work.layers.push_back(StreamWork::Text::ascii85);
    } else if (is_named(filters[at], "/ASCIIHexDecode", "/AHx")) {
      work.layers.push_back(StreamWork::Text::ascii_hex);
    } else {
      break;
    }
  }
  if (at == filters.size()) {
    work.below = StreamWork::Below::nothing;
    work.may_deflate = !(metadata_plain && dict.getKey("/Type").isNameAndEquals("/Metadata"));
  } else if (is_named(filters[at], "/FlateDecode", "/Fl")) {
    work.below = StreamWork::Below::flate;
  }
  return work;
}

// New stream bytes kept in a temporary file until the writer asks for them, so that the
// recompressed streams of a large document are not all held in memory at once.
class SpillFile : public QPDFObjectHandle::StreamDataProvider {
 public:
  SpillFile() : file_(std::tmpfile()) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Keeps `bytes` as `id`'s; false when they could not be written (then nothing is kept). Safe to
  // call from several threads at once.
  bool store(QPDFObjGen id, std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr || !platform::seek_file(file_, end_) ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return false;
    }
    spans_[id] = {end_, bytes.size()};
    end_ += bytes.size();
    return true;
  }

  // Appends bytes that end() then makes `id`'s, or that are dropped (abandon()); false when they
  // could not be written. Not to be mixed with store() while the bytes are being appended.
  bool append(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr || !platform::seek_file(file_, end_ + appended_) ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return false;
    }
    appended_ += bytes.size();
    return true;
  }
  void end(QPDFObjGen id) {
    const std::lock_guard lock(mutex_);
    spans_[id] = {end_, appended_};
    end_ += appended_;
    appended_ = 0;
  }
  void abandon() {
    const std::lock_guard lock(mutex_);
    appended_ = 0;
  }

  void provideStreamData(QPDFObjGen const& id, Pipeline* pipeline) override {
    const auto [offset, size] = spans_.at(id);
    if (!platform::seek_file(file_, offset))
      throw QPDFSystemError("reading back a stream from a temporary file", errno);
    std::string chunk(std::min<std::size_t>(size, std::size_t{1} << 20), '\0');
    for (std::size_t left = size; left > 0;) {
      const std::size_t piece = std::min(left, chunk.size());
      if (std::fread(chunk.data(), 1, piece, file_) != piece)
        throw QPDFSystemError("reading back a stream from a temporary file", errno);
      pipeline->write(reinterpret_cast<const unsigned char*>(chunk.data()), piece);
      left -= piece;
    }
    pipeline->finish();
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
  std::uint64_t end_ = 0;
  std::uint64_t appended_ = 0;
  std::map<QPDFObjGen, std::pair<std::uint64_t, std::size_t>> spans_;
};

// Puts the new bytes into the stream with the filters that still apply: read back from `spill`
// when they went there, else kept in memory.
void apply(QPDFObjectHandle& stream, StreamWork& work, const std::shared_ptr<SpillFile>& spill) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  const std::size_t dropped = work.layers.size();
  std::vector<QPDFObjectHandle> filters;
  std::vector<QPDFObjectHandle> decode_parms;
  if (filter.isArray()) {
    filters = filter.getArrayAsVector();
    if (parms.isArray()) decode_parms = parms.getArrayAsVector();
  } else if (filter.isName()) {
    filters.push_back(filter);
    decode_parms.push_back(parms);
  }
  filters.erase(filters.begin(), filters.begin() + static_cast<long>(dropped));
  decode_parms.erase(
      decode_parms.begin(),
      decode_parms.begin() + static_cast<long>(std::min(dropped, decode_parms.size())));
  if (work.deflated) {
    filters.assign(1, QPDFObjectHandle::newName("/FlateDecode"));
    decode_parms.clear();
  }
  const bool any_parms = std::any_of(decode_parms.begin(), decode_parms.end(),
                                     [](QPDFObjectHandle& p) { return !p.isNull(); });

  QPDFObjectHandle new_filter = QPDFObjectHandle::newNull();
  QPDFObjectHandle new_parms = QPDFObjectHandle::newNull();
  if (filters.size() == 1 && !filter.isArray()) {
    new_filter = filters.front();
    if (any_parms) new_parms = decode_parms.front();
  } else if (!filters.empty()) {
    new_filter = QPDFObjectHandle::newArray(filters);
    if (any_parms) new_parms = QPDFObjectHandle::newArray(decode_parms);
  }
  if (dropped == 0 && !work.deflated) {
    // Only the Flate layer's bytes changed: the dictionary stays exactly as it is.
    new_filter = QPDFObjectHandle();
    new_parms = QPDFObjectHandle();
  }
  if (work.spilled) {
    stream.replaceStreamData(spill, new_filter, new_parms);
  } else {
    stream.replaceStreamData(*work.smaller, new_filter, new_parms);
  }
}

// What became of a stream that shrink_large_flate worked on.
struct LargeFlate {
  bool readable = false;  // its bytes could be read
  bool spilled = false;   // its new bytes are in the spill file
  std::size_t held = 0;   // the most content held at once
  std::size_t hash = 0;   // of its final bytes
};

// A large Flate stream with nothing above it, inflated as qpdf reads it, so that its stored bytes
// are never held whole. Content of up to k_piece_bytes is deflated whole by `codec`, as any other
// stream's; longer content in pieces, each written to `spill` as soon as it is made. The new bytes
// are kept only when smaller, as elsewhere. Runs on the calling thread: it reads from qpdf.
LargeFlate shrink_large_flate(QPDFObjectHandle& stream, ZlibCodec& codec, SpillFile& spill) {
  ZlibInflater inflater;
  ContentHash stored_hash;
  std::size_t stored_size = 0;
  auto content = std::make_unique_for_overwrite<char[]>(k_piece_bytes);
  std::size_t held = 0;     // bytes in `content`
  std::size_t decoded = 0;  // content inflated so far
  bool spoilt = false;      // damaged, too long, or a piece could not be kept
  bool ended = false;       // the zlib stream has ended
  std::optional<PieceDeflater> pieces;
  ContentHash new_hash;
  std::size_t new_size = 0;
  const auto put_piece = [&](bool last) {
    if (!pieces) {
      codec.release();  // the pieces' compressor takes its place
      pieces.emplace(k_piece_level);
    }
    const auto bytes = pieces->add(std::string_view(content.get(), held), last);
    if (!bytes || !spill.append(*bytes)) {
      spoilt = true;
      return;
    }
    new_hash.add(*bytes);
    new_size += bytes->size();
    held = 0;
  };
  const auto take = [&](std::string_view part) {
    stored_hash.add(part);
    stored_size += part.size();
    while (!spoilt && !ended) {
      std::size_t used = 0;
      std::size_t made = 0;
      ZlibInflater::Status status;
      if (held < k_piece_bytes) {
        status = inflater.inflate(part, content.get() + held, k_piece_bytes - held, used, made);
        held += made;
      } else {
        // The content fills a piece: one more byte says whether the piece is the last.
        char probe = 0;
        status = inflater.inflate(part, &probe, 1, used, made);
        if (made > 0) {
          put_piece(false);
          content[0] = probe;
          held = 1;
        }
      }
      decoded += made;
      part.remove_prefix(used);
      if (status == ZlibInflater::Status::damaged || decoded > k_max_decoded) spoilt = true;
      if (status == ZlibInflater::Status::done) ended = true;
      if (status == ZlibInflater::Status::more) break;
    }
  };
  LargeFlate result;
  result.readable = read_stored(stream, take);
  result.held = std::min(decoded, k_piece_bytes);
  if (!result.readable) {
    spill.abandon();
    return result;
  }
  if (!spoilt && ended && !pieces) {
    const auto packed = codec.compress(std::string_view(content.get(), held), stored_size - 1);
    content.reset();
    if (packed && spill.append(*packed)) {
      new_hash.add(*packed);
      new_size = packed->size();
    } else {
      spoilt = true;
    }
  } else if (!spoilt && ended) {
    put_piece(true);
  }
  if (spoilt || !ended || new_size >= stored_size) {
    spill.abandon();
    result.hash = stored_hash.value();
  } else {
    spill.end(stream.getObjGen());
    result.spilled = true;
    result.hash = new_hash.value();
  }
  return result;
}

// A stream's work done: its old bytes let go, its new ones moved to the spill file.
void finish_work(ZlibCodec& worker, StreamWork& work, SpillFile& spill) {
  std::string().swap(work.raw);
  if (work.smaller && spill.store(work.id, *work.smaller)) {
    work.spilled = true;
    work.smaller.reset();
  }
  if (work.largest >= k_large_stream) give_back_memory(worker);
}

// The small streams of a document sized for one thread (`small`, indexes into `streams`), in
// batches of k_small_batch stored bytes, each shared out over up to k_max_threads when `share`:
// one thread for each k_small_bytes_per_thread of the batch. A stream whose work turns out larger
// than k_small_work waits for the calling thread alone.
void share_small_streams(std::vector<QPDFObjectHandle>& streams,
                         const std::vector<std::size_t>& small, bool metadata_plain,
                         ZlibCodec& codec, const std::shared_ptr<SpillFile>& spill,
                         std::vector<std::optional<std::size_t>>& hashes, bool share) {
  // The helpers' compressors join whatever the calling thread's grew to before.
  if (share && !small.empty()) give_back_memory(codec);
  for (std::size_t next = 0; next < small.size();) {
    std::vector<std::size_t> owners;
    std::vector<StreamWork> batch;
    std::size_t bytes = 0;
    for (; next < small.size() && bytes < k_small_batch; ++next) {
      try {
        StreamWork work = plan_stream(streams[small[next]], metadata_plain);
        work.raw = stored_bytes(streams[small[next]]);
        bytes += work.stored().size();
        batch.push_back(std::move(work));
        owners.push_back(small[next]);
      } catch (const std::exception&) {
        // A stream whose bytes cannot be read is written as it is.
      }
    }
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].stored().size() > batch[b].stored().size();
    });
    std::vector<char> later(batch.size(), 0);
    const auto shrink_small = [&](ZlibCodec& worker, std::size_t k) {
      const std::size_t i = order[k];
      if (batch[i].run(worker, k_small_work)) {
        finish_work(worker, batch[i], *spill);
      } else {
        later[i] = 1;
      }
    };
    const std::size_t threads = share ? 1 + bytes / k_small_bytes_per_thread : 1;
    deflate_in_parallel(batch.size(), {.bytes = threads * k_bytes_per_thread, .threads = threads},
                        codec, shrink_small);
    if (threads > 1) platform::give_back_memory();  // what the helpers' heaps let go of
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (later[i] != 0) {
        try {
          batch[i].run(codec);
          finish_work(codec, batch[i], *spill);
        } catch (const std::exception&) {
          // Out of memory for one stream: it stays as it was.
        }
      }
      if (batch[i].smaller || batch[i].spilled) apply(streams[owners[i]], batch[i], spill);
      hashes[owners[i]] = batch[i].hash;
    }
  }
}

}  // namespace

// Shrinks every stream it can, in batches of bounded memory, the deflate work spread over cores.
// Returns a hash of each stream's final bytes (nullopt where they cannot be read).
std::vector<std::optional<std::size_t>> shrink_streams(std::vector<QPDFObjectHandle>& streams,
                                                       bool metadata_plain, ZlibCodec& codec,
                                                       std::size_t threads) {
  std::vector<std::optional<std::size_t>> hashes(streams.size());
  const auto spill = std::make_shared<SpillFile>();
  std::size_t next = 0;
  std::optional<StreamWork> carried;  // planned, but too large for the batch before
  std::vector<std::size_t> large;     // the streams for shrink_large_flate, after the others
  // A document sized for one thread does its small streams last (share_small_streams).
  const bool one_thread = threads <= 1;
  std::vector<std::size_t> small;
  std::size_t most_held = 0;  // the most bytes any stream held at once
  // On one thread nothing needs to wait beside the stream being compressed: one at a time.
  const std::size_t batch_bytes =
      one_thread ? 0 : k_batch_bytes_per_thread * std::min(threads, k_max_threads);
  while (next < streams.size() || carried) {
    std::vector<std::size_t> owners;
    std::vector<StreamWork> batch;
    std::size_t bytes = 0;
    if (carried) {
      owners.push_back(next - 1);
      bytes = carried->stored().size();
      batch.push_back(std::move(*carried));
      carried.reset();
    }
    for (; next < streams.size() && (batch.empty() || bytes < batch_bytes); ++next) {
      try {
        StreamWork work = plan_stream(streams[next], metadata_plain);
        if (!work.works()) {
          // Nothing to do but hash its bytes, which are not kept for that.
          ContentHash hash;
          if (read_stored(streams[next], [&](std::string_view part) { hash.add(part); }))
            hashes[next] = hash.value();
          continue;
        }
        const std::size_t declared = declared_length(streams[next]);
        if (work.inflated_as_read(declared)) {
          large.push_back(next);
          continue;
        }
        if (one_thread && declared <= k_small_work) {
          small.push_back(next);
          continue;
        }
        work.raw = stored_bytes(streams[next]);
        const std::size_t size = work.stored().size();
        if (!batch.empty() && bytes + size > batch_bytes) {
          carried = std::move(work);
          ++next;
          break;
        }
        batch.push_back(std::move(work));
        owners.push_back(next);
        bytes += size;
      } catch (const std::exception&) {
        // A stream whose bytes cannot be read is written as it is.
      }
    }
    if (batch.empty()) continue;
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].stored().size() > batch[b].stored().size();
    });
    // Each stream's old bytes are let go once hashed, its new ones go to the spill file as soon as
    // they are made: memory holds the batch's unfinished streams and the ones being compressed.
    const auto shrink_one = [&](ZlibCodec& worker, std::size_t i) {
      StreamWork& work = batch[order[i]];
      work.run(worker);
      finish_work(worker, work, *spill);
    };
    deflate_in_parallel(order.size(), {.bytes = bytes, .threads = threads}, codec, shrink_one);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      most_held = std::max(most_held, batch[i].largest);
      if (batch[i].smaller || batch[i].spilled) apply(streams[owners[i]], batch[i], spill);
      hashes[owners[i]] = batch[i].hash;
    }
  }
  // One at a time on the calling thread, with nothing else held.
  for (const std::size_t i : large) {
    std::size_t held = k_piece_bytes;  // unless told otherwise
    try {
      const LargeFlate done = shrink_large_flate(streams[i], codec, *spill);
      held = done.held;
      if (done.readable) {
        if (done.spilled) {
          StreamWork work;
          work.spilled = true;
          apply(streams[i], work, spill);
        }
        hashes[i] = done.hash;
      }  // else written as it is
    } catch (const std::exception&) {
      spill->abandon();  // out of memory: written as it is
    }
    if (held >= k_large_stream) give_back_memory(codec);
    most_held = std::max(most_held, held);
  }
  share_small_streams(streams, small, metadata_plain, codec, spill, hashes,
                      most_held < k_small_document_peak);
  return hashes;
}

}  // namespace orvane::qpdf
