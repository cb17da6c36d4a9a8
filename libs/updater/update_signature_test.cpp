/*
 * Exercises SHA-256 hashing to hexadecimal text, the tolerant digest comparison and signature
 * verification. The signature is made over the digest's text, so the last test hashes a message,
 * signs the hex string and hands that same string to the verifier. It first shows that the
 * signature is accepted, then changes one argument per case, so that a refusal can be traced to
 * that change.
 */
#include "updater/update_signature.h"

#include <gtest/gtest.h>

#include "test_keys.h"

namespace orvane::updater {
namespace {

using orvane::testing::make_test_keys;
using orvane::testing::sign_hex;

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length 2 keeps the leading zero byte; a string built from the bare literal would
  // end before it.
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)),
            "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(SameDigest, IgnoresCaseAndSurroundingSpace) {
  EXPECT_TRUE(same_digest("ABCdef", "abcdef"));
  EXPECT_TRUE(same_digest(" abcdef\n", "abcdef"));
  EXPECT_FALSE(same_digest("abcdef", "abcdee"));
  EXPECT_FALSE(same_digest("abc def", "abcdef"));
  EXPECT_FALSE(same_digest("abcdef0", "abcdef"));
}

TEST(VerifyUpdateSignature, AcceptsOnlyTheRightKeyOverTheExactText) {
  const auto keys = make_test_keys();
  const std::string digest = sha256_hex("release");
  const std::string signature = sign_hex(keys, digest);
  ASSERT_EQ(signature.size(), 128u);

  EXPECT_TRUE(verify_update_signature(keys.public_hex, digest, signature).has_value());
  std::string upper_signature = signature;
  for (char& c : upper_signature)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_update_signature(keys.public_hex, digest, upper_signature).has_value());

  std::string non_hex = signature;
  non_hex[0] = 'z';
  std::string flipped = signature;
  // Trading '0' for '1', or another digit for '0', leaves valid hexadecimal that surely differs,
  // so the refusal comes from the verification and not from parsing.
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  std::string bad_key = keys.public_hex;
  bad_key[1] = 'x';
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
    const char* error_part;
  };
  // A good signature has 128 digits: dropping one leaves an odd 127, dropping two leaves 63 bytes
  // and adding two makes 65. The wrong key comes from a second make_test_keys() call, which must
  // yield a different pair.
  const Case cases[] = {
      {"odd length", keys.public_hex, digest, signature.substr(1), "odd number of digits"},
      {"non-hex", keys.public_hex, digest, non_hex, "non-hexadecimal"},
      {"63 bytes", keys.public_hex, digest, signature.substr(2), "must be 64 bytes, got 63"},
      {"65 bytes", keys.public_hex, digest, signature + "00", "must be 64 bytes, got 65"},
      {"empty", keys.public_hex, digest, "", "must be 64 bytes, got 0"},
      {"wrong key", make_test_keys().public_hex, digest, signature, "does not match"},
      {"other text", keys.public_hex, digest + " ", signature, "does not match"},
      {"flipped digit", keys.public_hex, digest, flipped, "does not match"},
      {"no key", "", digest, signature, "public key must be 32 bytes"},
      {"bad key", bad_key, digest, signature, "non-hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_update_signature(c.key, c.message, c.signature);
    ASSERT_FALSE(verified.has_value());
    EXPECT_NE(verified.error().find(c.error_part), std::string::npos) << verified.error();
  }
}

}  // namespace
}  // namespace orvane::updater
