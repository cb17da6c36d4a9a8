// Lossless compression on qpdf's object model, with libdeflate doing the deflate work.
//
// Reachable streams are made smaller (outer ASCII layers dropped, unfiltered data deflated, Flate
// layers deflated again more thoroughly, identical streams stored once), then qpdf writes the
// reachable objects anew into a temporary file, passing every stream's bytes through as they are,
// and pack_object_streams copies that file to another with the other objects put into object
// streams and a cross-reference stream; neither the input nor the output is held in memory whole.
// qpdf's exceptions become values here (stream_shrink.cpp skips a stream it cannot read).
#include "engine/qpdf/rewrite.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/atomic_output.h"
#include "engine/qpdf/object_streams.h"
#include "engine/qpdf/output_check.h"
#include "engine/qpdf/process_state.h"
#include "engine/qpdf/stream_work.h"
#include "engine/qpdf/streams.h"
#include "platform/platform.h"

namespace orvane::qpdf {
namespace {

// libdeflate's level for every deflate: 10 is its first near-optimal level. Over the benchmark
// files it makes the output 3 % smaller than 9 does; 11 and 12 save at most another 0.5 % for
// 13 % to 50 % more time.
constexpr int k_level = 10;
// Content of one object stream: larger streams compress better, smaller ones let a viewer decode
// less to reach one object. Beyond this size the gain is below 0.2 %.
constexpr std::size_t k_object_stream_bytes = std::size_t{256} << 10;
// A deflate thread at k_level holds up to about 7 MiB (libdeflate's compressor state and the
// stream being made); qpdf holds about 4 KiB for each object of the document. One more thread for
// each this many objects packing the object streams keeps the threads a small share of the memory
// that the document takes anyway; a document of fewer objects is a small one to shrink_streams.
// Its streams still get threads where their deflate work is large (an image's samples): the
// work's time then matters more than the memory.
constexpr std::size_t k_objects_per_thread = 6000;
// An input file up to this size is read whole before qpdf parses it.
constexpr std::uint64_t k_read_whole_bytes = std::uint64_t{8} << 20;

struct Reachable {
  std::vector<QPDFObjectHandle> streams;    // in ascending object order
  std::vector<StreamReference> references;  // every place where one of them is referred to
  std::vector<QPDFObjGen> signatures;       // signature dictionaries, kept out of object streams
};

// What is reachable from the trailer. The trailer entries that the writer makes anew
// (encryption, cross-reference data) are not followed.
Reachable reachable_objects(QPDF& pdf) {
  static const std::set<std::string> k_rebuilt = {"/Encrypt",     "/ID",  "/Prev",   "/XRefStm",
                                                  "/Index",       "/W",   "/Length", "/Filter",
                                                  "/DecodeParms", "/Type"};
  std::vector<QPDFObjectHandle> pending;
  std::unordered_set<std::uint64_t> seen;  // indirect objects, by number and generation
  Reachable result;
  // `value`, found in `container` under `key` or at `index`, is followed.
  const auto follow = [&](QPDFObjectHandle& container, QPDFObjectHandle value, std::string key,
                          int index) {
    if (value.isIndirect() && value.isStream())
      result.references.push_back({container, std::move(key), index});
    pending.push_back(std::move(value));
  };
  QPDFObjectHandle trailer = pdf.getTrailer();
  for (auto& [key, value] : trailer.getDictAsMap()) {
    if (!k_rebuilt.contains(key)) follow(trailer, value, key, -1);
  }
  while (!pending.empty()) {
    QPDFObjectHandle object = std::move(pending.back());
    pending.pop_back();
    if (object.isIndirect()) {
      const QPDFObjGen id = object.getObjGen();
      const auto number =
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32) |
          static_cast<std::uint32_t>(id.getGen());
      if (!seen.insert(number).second) continue;
    }
    if (object.isStream()) {
      result.streams.push_back(object);
      pending.push_back(object.getDict());
    } else if (object.isArray()) {
      int index = 0;
      for (auto& item : object.getArrayAsVector()) follow(object, item, {}, index++);
    } else if (object.isDictionary()) {
      if (object.isIndirect() && object.isDictionaryOfType("/Sig") && object.hasKey("/ByteRange") &&
          object.hasKey("/Contents")) {
        result.signatures.push_back(object.getObjGen());
      }
      for (auto& [key, value] : object.getDictAsMap()) follow(object, value, key, -1);
    }
  }
  std::sort(result.streams.begin(), result.streams.end(),
            [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  return result;
}

// Whether a /Metadata stream without filters stays that way: XMP is left readable to tools that
// scan files for it, except where the file encrypts it anyway.
bool keep_metadata_plain(QPDF& pdf) {
  if (!pdf.isEncrypted()) return true;
  QPDFObjectHandle encrypt_metadata =
      pdf.getTrailer().getKey("/Encrypt").getKey("/EncryptMetadata");
  return encrypt_metadata.isBool() && !encrypt_metadata.getBoolValue();
}

// Puts each new image stream in place of the image it was made from. One that cannot be read is
// left as it is. Returns the streams replaced.
std::set<QPDFObjGen> put_new_images(QPDF& pdf, const std::vector<images::NewImageStream>& made) {
  const auto integer = [](int value) { return QPDFObjectHandle::newInteger(value); };
  std::set<QPDFObjGen> replaced;
  for (const images::NewImageStream& stream : made) {
    try {
      QPDFObjectHandle image = pdf.getObjectByID(stream.object, stream.generation);
      if (!image.isStream()) continue;
      QPDFObjectHandle dict = image.getDict();
      const auto is = [&](const char* key, int value) {
        QPDFObjectHandle number = dict.getKey(key);
        return number.isInteger() && number.getIntValue() == value;
      };
      if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || !is("/Width", stream.old_width) ||
          !is("/Height", stream.old_height))
        continue;
      if (stream.data.size() >= image.getRawStreamData()->getSize()) continue;
      if (stream.encoding == images::Encoding::ccitt_g4) {
        image.replaceStreamData(
            stream.data, QPDFObjectHandle::newName("/CCITTFaxDecode"),
            QPDFObjectHandle::newDictionary({{"/K", integer(-1)},
                                             {"/Columns", integer(stream.width)},
                                             {"/Rows", integer(stream.height)}}));
        dict.removeKey("/DL");
        replaced.insert(image.getObjGen());
        continue;
      }
      const bool jpeg = stream.encoding == images::Encoding::jpeg;
      QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
      if (!jpeg) {
        parameters = QPDFObjectHandle::newDictionary({{"/Predictor", integer(15)},
                                                      {"/Colors", integer(stream.components)},
                                                      {"/BitsPerComponent", integer(8)},
                                                      {"/Columns", integer(stream.width)}});
      }
      image.replaceStreamData(
          stream.data, QPDFObjectHandle::newName(jpeg ? "/DCTDecode" : "/FlateDecode"), parameters);
      dict.replaceKey("/Width", integer(stream.width));
      dict.replaceKey("/Height", integer(stream.height));
      dict.replaceKey("/BitsPerComponent", integer(8));
      dict.removeKey("/Decode");
      dict.removeKey("/DL");
      dict.removeKey("/SMaskInData");
      if (!stream.colour_space.empty() && !dict.hasKey("/ColorSpace"))
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(stream.colour_space));
      QPDFObjectHandle colour_space = dict.getKey("/ColorSpace");
      if (stream.palette_expanded && colour_space.isArray() && colour_space.getArrayNItems() >= 2) {
        dict.replaceKey("/ColorSpace", colour_space.getArrayItem(1));
      }
      replaced.insert(image.getObjGen());
    } catch (const std::exception&) {
      continue;
    }
  }
  return replaced;
}

// Shrinks `streams` as shrink_streams does, except those in `settled`, whose bytes stay as they
// are (the image pass deflated its own at this file's level already: deflating them again would
// give the same bytes). Returns the hashes of all.
std::vector<std::optional<std::size_t>> shrink_unsettled(std::vector<QPDFObjectHandle>& streams,
                                                         const std::set<QPDFObjGen>& settled,
                                                         bool metadata_plain, ZlibCodec& codec,
                                                         std::size_t threads, bool small_document) {
  if (settled.empty())
    return shrink_streams(streams, metadata_plain, codec, threads, small_document);
  std::vector<std::optional<std::size_t>> hashes(streams.size());
  std::vector<QPDFObjectHandle> others;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (settled.contains(streams[i].getObjGen())) {
      hashes[i] = hash_of(view_of(*streams[i].getRawStreamData()));
    } else {
      others.push_back(streams[i]);
      at.push_back(i);
    }
  }
  const auto shrunk = shrink_streams(others, metadata_plain, codec, threads, small_document);
  for (std::size_t k = 0; k < others.size(); ++k) {
    streams[at[k]] = others[k];
    hashes[at[k]] = shrunk[k];
  }
  return hashes;
}

}  // namespace

std::expected<bool, RewriteFailure> rewrite_smaller(const RewriteSource& source,
                                                    const std::string& name,
                                                    const std::string& password,
                                                    const std::filesystem::path& output,
                                                    std::uint64_t limit) {
  const auto saving_failure = [](std::string message) {
    return std::unexpected(RewriteFailure{std::move(message), false, true});
  };
  try {
    make_process_state();
    // A small input is read whole first: qpdf reads a file with a seek or two for every object
    // it parses (tens of thousands of system calls on a manual of a few hundred KiB). Declared
    // before the document, which reads from it.
    std::string whole;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    const char* key = password.empty() ? nullptr : password.c_str();
    std::string_view bytes = source.bytes;
    if (source.file != nullptr) {
      if (const auto size = platform::file_length(source.file);
          size && *size <= k_read_whole_bytes && platform::seek_file(source.file, 0)) {
        whole.resize(static_cast<std::size_t>(*size));
        if (std::fread(whole.data(), 1, whole.size(), source.file) == whole.size()) {
          bytes = whole;
        } else {
          std::string().swap(whole);
        }
      }
    }
    if (source.file != nullptr && whole.empty()) {
      pdf.processFile(name.c_str(), source.file, false, key);
    } else {
      pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size(), key);
    }

    // qpdf writes the /Size of what it writes only in place of a /Size the input's trailer has;
    // without one the output's trailer or cross-reference stream would have none either.
    if (QPDFObjectHandle trailer = pdf.getTrailer(); !trailer.hasKey("/Size"))
      trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));

    // A document without a page tree is refused here as everywhere else (MuPDF's repair may
    // still find one).
    if (!pdf.getRoot().getKey("/Pages").isDictionary())
      return std::unexpected(RewriteFailure{"cannot find page tree", true});

    // The objects are read as the lossless rewrite reads them (a damaged file's repair included)
    // before any image is replaced.
    Reachable reachable = reachable_objects(pdf);
    const std::set<QPDFObjGen> made =
        source.images != nullptr ? put_new_images(pdf, *source.images) : std::set<QPDFObjGen>();
    std::vector<QPDFObjectHandle>& streams = reachable.streams;
    // An image mode holds decoded images anyway, and its documents are mostly image streams:
    // their deflate work takes every thread it may.
    const auto threads =
        source.images != nullptr
            ? k_most_threads
            : std::min(1 + pdf.getObjectCount() / k_objects_per_thread, k_max_threads);
    // The lossless streams' deflate work takes threads by its size, a small document's too.
    const auto stream_threads = source.images != nullptr ? k_most_threads : k_max_threads;
    const bool small_document = threads <= 1;
    // One codec for the calling thread's deflate work from start to end: its compressor state is
    // made once.
    ZlibCodec codec(k_level);
    const auto hashes = shrink_unsettled(streams, made, keep_metadata_plain(pdf), codec,
                                         stream_threads, small_document);
    store_identical_streams_once(streams, hashes, reachable.references);
    for (auto& stream : streams) stream.setFilterOnWrite(false);

    // qpdf writes into `file`; a failure to write is the output's, every other one the input's
    // (qpdf reads objects as it writes them).
    const auto write = [&](std::FILE* file, qpdf_object_stream_e object_streams)
        -> std::expected<std::unique_ptr<QPDFWriter>, RewriteFailure> {
      auto writer = std::make_unique<QPDFWriter>(pdf);
      writer->setOutputFile(name.c_str(), file, false);
      writer->setCompressStreams(false);
      writer->setDecodeLevel(qpdf_dl_none);
      writer->setObjectStreamMode(object_streams);
      // The same input gives the same output; an encrypted file's /ID is an input to its keys.
      writer->setDeterministicID(!pdf.isEncrypted());
      try {
        writer->write();
      } catch (const QPDFSystemError& error) {
        return saving_failure(error.what());
      }
      if (std::fflush(file) != 0) return saving_failure("cannot write the output file");
      return writer;
    };
    // Puts `target`, which `writer` wrote, in place when its `size` is below `limit` and it reads
    // back with the input's pages and every stream made anew decoding.
    const auto commit_if_smaller = [&](AtomicOutput& target, std::FILE* file, std::uint64_t size,
                                       QPDFWriter& writer) -> std::expected<bool, RewriteFailure> {
      if (size >= limit) return false;
      // The output's tree declares the pages the input's declares (qpdf copies the count).
      std::optional<std::uint64_t> pages;
      if (QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
          count.isInteger() && count.getIntValue() >= 0)
        pages = static_cast<std::uint64_t>(count.getIntValue());
      // The streams whose bytes this engine made (a stream stored once for several has the
      // number of the one written; the others have none).
      std::vector<int> remade;
      for (auto& stream : streams) {
        if (!stream.isDataModified()) continue;
        if (const int number = writer.getRenumberedObjGen(stream.getObjGen()).getObj(); number > 0)
          remade.push_back(number);
      }
      std::sort(remade.begin(), remade.end());
      remade.erase(std::unique(remade.begin(), remade.end()), remade.end());
      if (auto checked = check_written_pdf(file, pages, password, remade); !checked)
        return saving_failure(checked.error());
      if (auto committed = target.commit(); !committed) return saving_failure(committed.error());
      return true;
    };

    if (!pdf.isEncrypted()) {
      // qpdf writes the objects; this engine packs them into object streams at its own level.
      AtomicOutput plain(output);
      const auto plain_file = plain.open();
      if (!plain_file) return saving_failure(plain_file.error());
      const auto writer = write(*plain_file, qpdf_o_disable);
      if (!writer) return std::unexpected(writer.error());
      std::set<int> top_level;
      for (auto& stream : streams) {
        top_level.insert((*writer)->getRenumberedObjGen(stream.getObjGen()).getObj());
      }
      for (const QPDFObjGen& signature : reachable.signatures) {
        top_level.insert((*writer)->getRenumberedObjGen(signature).getObj());
      }
      AtomicOutput packed(output);
      const auto packed_file = packed.open();
      if (!packed_file) return saving_failure(packed_file.error());
      const auto pack =
          pack_object_streams(*plain_file, *packed_file, (*writer)->getWrittenXRefTable(),
                              top_level, codec, k_object_stream_bytes, threads);
      if (!pack) return saving_failure(pack.error());
      if (*pack) {
        const auto size = platform::file_length(*packed_file);
        if (!size) return saving_failure("cannot read the packed file");
        return commit_if_smaller(packed, *packed_file, *size, **writer);
      }
    }
    // Encrypted objects are packed by qpdf itself, which encrypts them.
    AtomicOutput generated(output);
    const auto generated_file = generated.open();
    if (!generated_file) return saving_failure(generated_file.error());
    const auto writer = write(*generated_file, qpdf_o_generate);
    if (!writer) return std::unexpected(writer.error());
    const auto size = platform::file_length(*generated_file);
    if (!size) return saving_failure("cannot read the written file");
    return commit_if_smaller(generated, *generated_file, *size, **writer);
  } catch (const QPDFExc& error) {
    return std::unexpected(RewriteFailure{error.what(), error.getErrorCode() != qpdf_e_password});
  } catch (const std::exception& error) {
    return std::unexpected(RewriteFailure{error.what(), true});
  }
}

}  // namespace orvane::qpdf
