#include "engine/qpdf/large_flate.h"

#include <memory>
#include <optional>
#include <string_view>

#include "engine/qpdf/stream_plan.h"
#include "engine/qpdf/stream_work.h"

namespace orvane::qpdf {
namespace {

// libdeflate's level for those pieces: its most thorough, which more than makes up for the joins
// (0.3 % smaller than one level-10 deflate of the whole on page content, where level 11 is 0.2 %
// smaller; on a photograph level 11 gains only 0.001 %, about what a join costs), for 30 % more
// time on page content (but 5 times the time on an image of few colours).
constexpr int k_piece_level = 12;

}  // namespace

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

}  // namespace orvane::qpdf
