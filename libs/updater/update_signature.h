// Digests and signatures of update binaries (libsodium).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::updater {

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// True when two digest texts name the same digest: white space at either end and letter case
// do not matter.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b);

// Checks the Ed25519 signature `signature_hex` (128 hexadecimal characters) over the exact bytes
// of `message` with the 32-byte public key given as 64 hexadecimal characters. On failure: what
// is wrong (bad key, odd length, non-hexadecimal character, wrong length, no match).
[[nodiscard]] std::expected<void, std::string> verify_update_signature(
    std::string_view public_key_hex, std::string_view message, std::string_view signature_hex);

// The platform this build runs on, as release records name it ("linux-x86_64", "windows-x86_64").
[[nodiscard]] std::string_view release_platform();

// The canonical text that a release signature covers: five lines, each ended by a line feed,
// "orvane-pdf-studio", the platform, the version as offered, the digest in lower case without
// surrounding white space, and the size of the executable in decimal bytes.
[[nodiscard]] std::string release_record(std::string_view platform, std::string_view version,
                                         std::string_view sha256, std::uint64_t size);

}  // namespace orvane::updater
