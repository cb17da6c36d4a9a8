/*
 * Pins down how version texts compare and which JSON records decode, using literals only. The
 * version table runs each pair in one direction, so symmetric cases such as "1.2" and "1.2.0" are
 * listed twice. The decoding tests cover a full record, a minimal one and a null signature, then
 * records that must fail with a message.
 */
#include "updater/update_metadata.h"

#include <gtest/gtest.h>

namespace orvane::updater {
namespace {

TEST(IsNewerVersion, ComparesDottedNumbers) {
  struct Case {
    const char* available;
    const char* current;
    bool newer;
  };
  // Some rows rest on dropped pieces. "1.-2" loses its second piece and becomes [1], which equals
  // [1, 0] and so is not newer. "+1.+1" keeps both, since one plus sign per piece is removed.
  // 18446744073709551615 is the largest 64-bit value and is still kept.
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},
      {"v1.2", "1.1.9", true},
      {"1.10", "1.9", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"2.0.0-rc1", "1.9.9", true},  // "0-rc1" is dropped: 2.0
      {" 1.0.0 ", "1.0.0", false},
      {"\t1.0.1\n", "1.0.0", true},
      {"vv2.0", "1.9", true},
      {"V2.0", "1.0.0", false},  // an upper-case V stays, so "V2" is dropped: [0]
      {"1.0.0", "1.0.1", false},
      {"+1.+1", "1.0", true},
      {"1..1", "1.0", true},                    // the empty piece is dropped: [1, 1]
      {"18446744073709551616.9", "1.0", true},  // beyond 64 bits: dropped, leaving [9]
      {"18446744073709551615", "1.0", true},
      {"", "0", false},
      {"1.2.3.4", "1.2.3", true},
      {"1.-2", "1.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.available) + " over " + c.current);
    EXPECT_EQ(is_newer_version(c.available, c.current), c.newer);
  }
}

TEST(DecodeUpdateMetadata, ReadsRequiredAndOptionalMembers) {
  // The two raw literals join into one JSON text; "notes" stands for a member the decoder does not
  // know.
  const auto full = decode_update_metadata(
      R"({"version_available":"1.2.0","download_url":"https://u/x","sha256":"AB ",)"
      R"("signature_hex":"00ff","mandatory":true,"notes":"ignored"})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->version_available, "1.2.0");
  EXPECT_EQ(full->download_url, "https://u/x");
  EXPECT_EQ(full->sha256, "AB ");  // kept exactly as received
  EXPECT_EQ(full->signature_hex, "00ff");
  EXPECT_TRUE(full->mandatory);

  const auto minimal =
      decode_update_metadata(R"({"version_available":"1","download_url":"u","sha256":"s"})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_FALSE(minimal->signature_hex.has_value());
  EXPECT_FALSE(minimal->mandatory);

  const auto null_signature = decode_update_metadata(
      R"({"version_available":"1","download_url":"u","sha256":"s","signature_hex":null})");
  ASSERT_TRUE(null_signature.has_value()) << null_signature.error();
  EXPECT_FALSE(null_signature->signature_hex.has_value());
}

TEST(DecodeUpdateMetadata, RefusesInvalidRecords) {
  // In order: three records that each lack one required member, three with a member of the wrong
  // type, then an array, a text that breaks off and an empty text.
  const char* cases[] = {
      R"({"download_url":"u","sha256":"s"})",
      R"({"version_available":"1","sha256":"s"})",
      R"({"version_available":"1","download_url":"u"})",
      R"({"version_available":1,"download_url":"u","sha256":"s"})",
      R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":"yes"})",
      R"({"version_available":"1","download_url":"u","sha256":"s","signature_hex":5})",
      R"(["1","u","s"])",
      R"({"version_available":"1",)",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto decoded = decode_update_metadata(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().empty());
  }
  // The wording belongs to the JSON library, so only the name of the missing member is looked for.
  EXPECT_NE(decode_update_metadata(R"({"download_url":"u","sha256":"s"})")
                .error()
                .find("version_available"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::updater
