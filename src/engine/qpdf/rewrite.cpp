// Lossless compression on qpdf's object model, with libdeflate doing the deflate work.
//
// Reachable streams are made smaller (outer ASCII layers dropped, unfiltered data deflated, Flate
// layers deflated again more thoroughly, identical streams stored once), then qpdf writes the
// reachable objects anew, passing every stream's bytes through as they are, and
// pack_object_streams puts the other objects into object streams with a cross-reference stream.
// qpdf's exceptions are caught here and nowhere else.
#include "engine/qpdf/rewrite.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <unordered_map>

#include "engine/deflate.h"
#include "engine/qpdf/object_streams.h"
#include "engine/transport_filters.h"

namespace orvane::qpdf {
namespace {

// libdeflate's level for every deflate: 10 is its first near-optimal level. Over the benchmark
// files it makes the output 3 % smaller than 9 does; 11 and 12 save at most another 0.5 % for
// 13 % to 50 % more time.
constexpr int k_level = 10;
// Content of one object stream: larger streams compress better, smaller ones let a viewer decode
// less to reach one object. Beyond this size the gain is below 0.2 %.
constexpr std::size_t k_object_stream_bytes = std::size_t{256} << 10;
// An unfiltered stream is deflated only when that saves at least this much: zlib's header and
// checksum plus the new "Filter" entry cost about as much.
constexpr std::size_t k_min_gain = 20;
// Flate layers that would decode to more than this are left as they are.
constexpr std::size_t k_max_decoded = std::size_t{256} << 20;
// Stream bytes held in memory at once while they are being compressed.
constexpr std::size_t k_batch_bytes = std::size_t{128} << 20;

std::string_view view_of(const Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize()};
}

struct Reachable {
  std::vector<QPDFObjectHandle> streams;  // in ascending object order
  std::vector<QPDFObjGen> signatures;     // signature dictionaries, kept out of object streams
};

// What is reachable from the trailer. The trailer entries that the writer makes anew
// (encryption, cross-reference data) are not followed.
Reachable reachable_objects(QPDF& pdf) {
  static const std::set<std::string> k_rebuilt = {"/Encrypt",     "/ID",  "/Prev",   "/XRefStm",
                                                  "/Index",       "/W",   "/Length", "/Filter",
                                                  "/DecodeParms", "/Type"};
  std::vector<QPDFObjectHandle> pending;
  for (auto const& [key, value] : pdf.getTrailer().ditems()) {
    if (!k_rebuilt.contains(key)) pending.push_back(value);
  }
  std::set<QPDFObjGen> seen;
  std::map<QPDFObjGen, QPDFObjectHandle> streams;
  Reachable result;
  while (!pending.empty()) {
    QPDFObjectHandle object = std::move(pending.back());
    pending.pop_back();
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
    if (object.isStream()) {
      streams.emplace(object.getObjGen(), object);
      pending.push_back(object.getDict());
    } else if (object.isArray()) {
      for (auto& item : object.aitems()) pending.push_back(item);
    } else if (object.isDictionary()) {
      if (object.isIndirect() && object.isDictionaryOfType("/Sig") && object.hasKey("/ByteRange") &&
          object.hasKey("/Contents")) {
        result.signatures.push_back(object.getObjGen());
      }
      for (auto const& [key, value] : object.ditems()) pending.push_back(value);
    }
  }
  result.streams.reserve(streams.size());
  for (auto& [id, stream] : streams) result.streams.push_back(stream);
  return result;
}

bool is_named(QPDFObjectHandle object, std::string_view name, std::string_view abbreviation) {
  return object.isName() && (object.getName() == name || object.getName() == abbreviation);
}

// Whether a /Metadata stream without filters stays that way: XMP is left readable to tools that
// scan files for it, except where the file encrypts it anyway.
bool keep_metadata_plain(QPDF& pdf) {
  if (!pdf.isEncrypted()) return true;
  QPDFObjectHandle encrypt_metadata =
      pdf.getTrailer().getKey("/Encrypt").getKey("/EncryptMetadata");
  return encrypt_metadata.isBool() && !encrypt_metadata.getBoolValue();
}

// What is done to one stream's bytes; filled on the calling thread, run on any thread.
struct StreamWork {
  enum class Text { ascii85, ascii_hex };
  enum class Below { nothing, flate, other };

  std::shared_ptr<Buffer> raw;         // the stream's bytes as stored; only read by run()
  std::vector<Text> layers;            // outer text encodings, dropped
  Below below = Below::other;          // what lies under them
  bool may_deflate = false;            // for Below::nothing: whether to deflate
  bool deflated = false;               // run() added a Flate layer
  std::optional<std::string> smaller;  // run()'s new bytes, when they are smaller
  std::size_t hash = 0;                // of the final bytes

  [[nodiscard]] std::string_view stored() const { return view_of(*raw); }
  [[nodiscard]] std::string_view final_bytes() const {
    return smaller ? std::string_view(*smaller) : stored();
  }

  void run(ZlibCodec& codec) {
    transform(codec);
    hash = std::hash<std::string_view>{}(final_bytes());
  }

  // Drops the text layers, then deflates plain data or re-deflates the Flate layer below them.
  // The decoded content stays the same: a Flate layer gives way to another Flate layer of the
  // same bytes, so DecodeParms (predictors) keep their meaning. Images are never decoded.
  void transform(ZlibCodec& codec) {
    if (layers.empty() && below == Below::other) return;
    std::string decoded;
    std::string_view data = stored();
    for (const Text layer : layers) {
      auto next = layer == Text::ascii85 ? decode_ascii85(data) : decode_ascii_hex(data);
      if (!next) return;
      decoded = std::move(*next);
      data = decoded;
    }
    std::optional<std::string> packed;
    if (below == Below::nothing && may_deflate && data.size() >= k_min_gain) {
      packed = codec.compress(data, data.size() - k_min_gain);
      deflated = packed.has_value();
    } else if (below == Below::flate && data.size() > 1) {
      if (const auto content = codec.decompress(data, k_max_decoded)) {
        packed = codec.compress(*content, data.size() - 1);
      }
    }
    if (packed) {
      smaller = std::move(packed);
    } else if (!layers.empty()) {
      smaller = std::move(decoded);
    }
    if (smaller && smaller->size() >= stored().size()) {
      smaller.reset();
      deflated = false;
    }
  }
};

// The work for one stream. Its bytes stay as they are when its data is external, or its filter
// list is empty or malformed, or its DecodeParms do not line up with its filters.
StreamWork plan_stream(QPDFObjectHandle& stream, bool metadata_plain) {
  StreamWork work;
  work.raw = stream.getRawStreamData();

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

// Puts the new bytes into the stream with the filters that still apply.
void apply(QPDFObjectHandle& stream, StreamWork& work) {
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
    stream.replaceStreamData(*work.smaller, QPDFObjectHandle(), QPDFObjectHandle());
  } else {
    stream.replaceStreamData(*work.smaller, new_filter, new_parms);
  }
}

// Shrinks every stream it can, in batches of bounded memory, the deflate work spread over cores.
// Returns a hash of each stream's final bytes (nullopt where they cannot be read).
std::vector<std::optional<std::size_t>> shrink_streams(std::vector<QPDFObjectHandle>& streams,
                                                       bool metadata_plain, int level) {
  std::vector<std::optional<std::size_t>> hashes(streams.size());
  std::size_t next = 0;
  while (next < streams.size()) {
    std::vector<std::size_t> owners;
    std::vector<StreamWork> batch;
    std::size_t bytes = 0;
    for (; next < streams.size() && bytes < k_batch_bytes; ++next) {
      try {
        batch.push_back(plan_stream(streams[next], metadata_plain));
        owners.push_back(next);
        bytes += batch.back().stored().size();
      } catch (const std::exception&) {
        // A stream whose bytes cannot be read is written as it is.
      }
    }
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].stored().size() > batch[b].stored().size();
    });
    deflate_in_parallel(order.size(), level,
                        [&](ZlibCodec& codec, std::size_t i) { batch[order[i]].run(codec); });
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].smaller) apply(streams[owners[i]], batch[i]);
      hashes[owners[i]] = batch[i].hash;
    }
  }
  return hashes;
}

// Streams with the same dictionary and the same bytes become one: references to the later ones
// are pointed at the first, and the writer drops the rest as unreachable.
void store_identical_streams_once(QPDF& pdf, std::vector<QPDFObjectHandle>& streams,
                                  const std::vector<std::optional<std::size_t>>& hashes) {
  const auto key_of = [](QPDFObjectHandle& stream) {
    QPDFObjectHandle dict = stream.getDict().shallowCopy();
    dict.removeKey("/Length");
    return dict.unparse();
  };
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  std::map<QPDFObjGen, QPDFObjectHandle> replacement;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (!hashes[i]) continue;
    const std::string key = key_of(streams[i]);
    auto& candidates = by_hash[*hashes[i] ^ (std::hash<std::string>{}(key)*31)];
    const auto same = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t j) {
      return key_of(streams[j]) == key &&
             view_of(*streams[j].getRawStreamData()) == view_of(*streams[i].getRawStreamData());
    });
    if (same == candidates.end()) {
      candidates.push_back(i);
    } else {
      replacement.emplace(streams[i].getObjGen(), streams[*same]);
    }
  }
  if (replacement.empty()) return;

  const auto target_of = [&](QPDFObjectHandle& value) -> const QPDFObjectHandle* {
    if (!value.isIndirect()) return nullptr;
    const auto found = replacement.find(value.getObjGen());
    return found == replacement.end() ? nullptr : &found->second;
  };
  std::vector<QPDFObjectHandle> pending{pdf.getTrailer()};
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    QPDFObjectHandle object = std::move(pending.back());
    pending.pop_back();
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
    if (object.isStream()) {
      pending.push_back(object.getDict());
    } else if (object.isArray()) {
      const int count = object.getArrayNItems();
      for (int i = 0; i < count; ++i) {
        QPDFObjectHandle item = object.getArrayItem(i);
        if (const QPDFObjectHandle* target = target_of(item)) {
          object.setArrayItem(i, *target);
        } else {
          pending.push_back(item);
        }
      }
    } else if (object.isDictionary()) {
      for (const std::string& key : object.getKeys()) {
        QPDFObjectHandle value = object.getKey(key);
        if (const QPDFObjectHandle* target = target_of(value)) {
          object.replaceKey(key, *target);
        } else {
          pending.push_back(value);
        }
      }
    }
  }
}

}  // namespace

std::expected<std::string, RewriteFailure> rewrite_smaller(const std::string& bytes,
                                                           const std::string& name) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());

    Reachable reachable = reachable_objects(pdf);
    std::vector<QPDFObjectHandle>& streams = reachable.streams;
    const auto hashes = shrink_streams(streams, keep_metadata_plain(pdf), k_level);
    store_identical_streams_once(pdf, streams, hashes);
    for (auto& stream : streams) stream.setFilterOnWrite(false);

    const auto write = [&](qpdf_object_stream_e object_streams) {
      auto writer = std::make_unique<QPDFWriter>(pdf);
      writer->setOutputMemory();
      writer->setCompressStreams(false);
      writer->setDecodeLevel(qpdf_dl_none);
      writer->setObjectStreamMode(object_streams);
      // The same input gives the same output; an encrypted file's /ID is an input to its keys.
      writer->setDeterministicID(!pdf.isEncrypted());
      writer->write();
      return writer;
    };
    if (!pdf.isEncrypted()) {
      // qpdf writes the objects; this engine packs them into object streams at its own level.
      const auto writer = write(qpdf_o_disable);
      std::set<int> top_level;
      for (auto& stream : streams) {
        top_level.insert(writer->getRenumberedObjGen(stream.getObjGen()).getObj());
      }
      for (const QPDFObjGen& signature : reachable.signatures) {
        top_level.insert(writer->getRenumberedObjGen(signature).getObj());
      }
      if (auto packed = pack_object_streams(view_of(*writer->getBufferSharedPointer()),
                                            writer->getWrittenXRefTable(), top_level, k_level,
                                            k_object_stream_bytes)) {
        return std::move(*packed);
      }
    }
    // Encrypted objects are packed by qpdf itself, which encrypts them.
    const auto writer = write(qpdf_o_generate);
    return std::string(view_of(*writer->getBufferSharedPointer()));
  } catch (const QPDFExc& error) {
    return std::unexpected(RewriteFailure{error.what(), error.getErrorCode() != qpdf_e_password});
  } catch (const std::exception& error) {
    return std::unexpected(RewriteFailure{error.what(), true});
  }
}

}  // namespace orvane::qpdf
