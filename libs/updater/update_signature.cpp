#include "updater/update_signature.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "text/text.h"

namespace orvane::updater {
namespace {

// Threads that arrive during the first call wait for the static, so none goes on to hash or verify
// before sodium_init has returned.
void ensure_sodium() {
  // sodium_init is safe to call from several threads and more than once.
  [[maybe_unused]] static const int initialised = sodium_init();
}

// `what` names the text in the messages ("Signature", "Update public key").
std::expected<std::vector<unsigned char>, std::string> decode_hex(std::string_view hex,
                                                                  std::string_view what,
                                                                  std::size_t expected_bytes) {
  // Has to come before the loop, which reads two characters at a time and would run past the end
  // of an odd-length text.
  if (hex.size() % 2 != 0) {
    return std::unexpected(std::string(what) + " hex has an odd number of digits (" +
                           std::to_string(hex.size()) + ")");
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = text::hex_value(hex[i]);
    const int low = text::hex_value(hex[i + 1]);
    // A negative value marks a character that is not a hexadecimal digit. The message gives the
    // zero-based position of the first one.
    if (high < 0 || low < 0) {
      return std::unexpected(std::string(what) + " hex has a non-hexadecimal character at " +
                             std::to_string(high < 0 ? i : i + 1));
    }
    // "1f" becomes 1 * 16 + 15 = 31.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  // libsodium takes the key and signature as bare pointers and reads a fixed number of bytes, so a
  // shorter vector must not get past this point.
  if (bytes.size() != expected_bytes) {
    return std::unexpected(std::string(what) + " must be " + std::to_string(expected_bytes) +
                           " bytes, got " + std::to_string(bytes.size()));
  }
  return bytes;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  // Two digits per byte plus the terminating zero that sodium_bin2hex writes; the returned string
  // leaves the zero out.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

bool same_digest(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(text::trim_ascii_space(a), text::trim_ascii_space(b));
}

std::expected<void, std::string> verify_update_signature(std::string_view public_key_hex,
                                                         std::string_view message,
                                                         std::string_view signature_hex) {
  ensure_sodium();
  // Neither hex text is trimmed: a signature with a trailing line feed has 129 characters and
  // fails as odd.
  const auto key = decode_hex(public_key_hex, "Update public key", crypto_sign_PUBLICKEYBYTES);
  if (!key) return std::unexpected(key.error());
  const auto signature = decode_hex(signature_hex, "Signature", crypto_sign_BYTES);
  if (!signature) return std::unexpected(signature.error());
  if (crypto_sign_verify_detached(signature->data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->data()) != 0) {
    return std::unexpected(std::string("Ed25519 signature does not match the update public key"));
  }
  return {};
}

std::string_view release_platform() {
  return platform::release_platform();
}

std::string release_record(std::string_view platform, std::string_view version,
                           std::string_view sha256, std::uint64_t size) {
  // Only the digest is normalised, so " AB " and "ab" give the same record. The version goes in as
  // it is: "v1.2" and "1.2" give different records although they compare as equal versions.
  std::string digest(text::trim_ascii_space(sha256));
  for (char& c : digest) c = text::ascii_lower(c);
  std::string record = "orvane-pdf-studio\n";
  record.append(platform).append("\n").append(version).append("\n");
  record.append(digest).append("\n").append(std::to_string(size)).append("\n");
  return record;
}

}  // namespace orvane::updater
