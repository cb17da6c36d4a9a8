#include "engine/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sample_content.h"

namespace orvane {
namespace {

using sample::noise;
using sample::repeated_text;
using sample::varied_text;

TEST(ZlibCodecTest, RoundTripsAndRefusesDamage) {
  ZlibCodec codec(10);
  const std::string text = repeated_text(100000);
  const auto packed = codec.compress(text, text.size());
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(codec.decompress(*packed, text.size()), text);
  EXPECT_EQ(codec.decompress(*packed + "trailing bytes", text.size()), text);
  EXPECT_EQ(codec.decompress(*codec.compress("", 100), 10), "");
  EXPECT_EQ(codec.decompress(*packed, text.size() - 1), std::nullopt);  // over the limit
  std::string damaged = *packed;
  damaged[damaged.size() - 1] ^= 1;  // checksum
  EXPECT_EQ(codec.decompress(damaged, text.size()), std::nullopt);
  EXPECT_EQ(codec.decompress(packed->substr(0, packed->size() / 2), text.size()), std::nullopt);
  EXPECT_EQ(codec.compress(text, 10), std::nullopt);  // does not fit
  // Short data is stored, which makes it larger: no room within its own size, at any level.
  for (const int level : {1, 6, 10, 12}) {
    ZlibCodec short_codec(level);
    EXPECT_EQ(short_codec.compress("BT\n/TRP11 gs ET\n", 16), std::nullopt) << level;
  }

  // Content many times larger than its stream, after a small one and after trim().
  const std::string zeros(std::size_t{3} << 20, '\0');
  const auto packed_zeros = codec.compress(zeros, zeros.size());
  ASSERT_TRUE(packed_zeros.has_value());
  EXPECT_EQ(codec.decompress(*packed_zeros, zeros.size()), zeros);
  codec.trim();
  EXPECT_EQ(codec.decompress(*packed, text.size()), text);
  EXPECT_EQ(codec.decompress(*packed_zeros, zeros.size()), zeros);
}

// Inflates `packed` given in parts of `part` bytes into room of `room` bytes at a time; the
// content, or nullopt when the inflater found damage or the stream did not end.
std::optional<std::string> inflate_in_parts(std::string_view packed, std::size_t part,
                                            std::size_t room) {
  ZlibInflater inflater;
  std::string content;
  std::string out(room, '\0');
  for (std::size_t at = 0;;) {
    const std::string_view input = packed.substr(at, std::min(part, packed.size() - at));
    std::size_t used = 0;
    std::size_t made = 0;
    const auto status = inflater.inflate(input, out.data(), room, used, made);
    content.append(out, 0, made);
    at += used;
    if (status == ZlibInflater::Status::done) return content;
    if (status == ZlibInflater::Status::damaged) return std::nullopt;
    if (status == ZlibInflater::Status::more && at == packed.size()) return std::nullopt;
  }
}

TEST(ZlibInflaterTest, InflatesInPartsAndStopsAtTheEndOrAtDamage) {
  ZlibCodec codec(10);
  const std::string text = varied_text(3000);
  const std::string packed = *codec.compress(text, text.size());
  EXPECT_EQ(inflate_in_parts(packed, packed.size(), text.size()), text);
  EXPECT_EQ(inflate_in_parts(packed, 1, 1), text);
  EXPECT_EQ(inflate_in_parts(packed, 1000, 4096), text);
  EXPECT_EQ(inflate_in_parts(packed + "trailing bytes", 1000, 4096), text);
  EXPECT_EQ(inflate_in_parts(packed.substr(0, packed.size() - 1), 1000, 4096), std::nullopt);
  std::string damaged = packed;
  damaged.back() = static_cast<char>(damaged.back() ^ 1);  // checksum
  EXPECT_EQ(inflate_in_parts(damaged, 1000, 4096), std::nullopt);
  EXPECT_EQ(inflate_in_parts("not a zlib stream at all", 1000, 4096), std::nullopt);
}

// Pieces of every kind of end (stored, fixed and dynamic blocks, each leaving a different number
// of bits unused in its last byte) join into one stream of the whole content.
TEST(PieceDeflaterTest, JoinsPiecesIntoOneStreamOfTheWholeContent) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t piece;
  };
  const std::string text = varied_text(2000);
  for (const Case& c :
       {Case{"short text, a byte at a time", repeated_text(300), 1},
        Case{"text in odd pieces", text, 777}, Case{"text in pieces of 64 KiB", text, 65536},
        Case{"text in one piece", text, text.size()},
        Case{"noise, stored", noise(300000, 256), 100003},
        Case{"zeros", std::string(std::size_t{1} << 20, '\0'), 300000}}) {
    SCOPED_TRACE(c.name);
    for (const int level : {1, 11}) {
      SCOPED_TRACE(level);
      PieceDeflater deflater(level);
      std::string joined;
      for (std::size_t at = 0; at < c.content.size(); at += c.piece) {
        const std::size_t size = std::min(c.piece, c.content.size() - at);
        const auto bytes = deflater.add(std::string_view(c.content).substr(at, size),
                                        at + size == c.content.size());
        ASSERT_TRUE(bytes.has_value());
        joined += *bytes;
      }
      ZlibCodec codec(level);
      EXPECT_EQ(codec.decompress(joined, c.content.size()), c.content);
      EXPECT_EQ(inflate_in_parts(joined, 4096, 65536), c.content);
    }
  }
}

TEST(DeflateInParallelTest, DoesEveryItemOnceWhateverTheLoad) {
  struct Case {
    std::size_t count;
    DeflateLoad load;
  };
  for (const Case c : {Case{0, {}}, Case{1, {.bytes = 0}}, Case{40, {.bytes = 100}},
                       Case{40, {.bytes = std::size_t{64} << 20}},
                       Case{40, {.bytes = std::size_t{64} << 20, .threads = 0}},
                       Case{40, {.bytes = std::size_t{64} << 20, .threads = 2}},
                       Case{40, {.bytes = std::size_t{64} << 20, .threads = k_most_threads}}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.load.bytes << " bytes, "
                                      << c.load.threads << " threads");
    std::vector<std::atomic<int>> done(c.count);
    ZlibCodec own(1);
    deflate_in_parallel(c.count, c.load, own, [&](ZlibCodec& codec, std::size_t i) {
      ++done[i];
      if (i % 7 == 0) throw std::runtime_error("left as it was");
      EXPECT_TRUE(codec.compress(repeated_text(1000), 1000).has_value());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i], 1) << i;
  }
}

}  // namespace
}  // namespace orvane
