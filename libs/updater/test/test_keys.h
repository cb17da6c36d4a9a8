// Ed25519 key pairs made at test time (never stored in the repository).
#pragma once

#include <string>
#include <string_view>

namespace orvane::testing {

struct TestKeys {
  std::string public_hex;  // 64 lower-case hexadecimal characters
  std::string secret;      // libsodium's 64-byte secret key
};

[[nodiscard]] TestKeys make_test_keys();
// The key pair whose libsodium secret key is `secret_hex` (128 hexadecimal characters).
[[nodiscard]] TestKeys test_keys_from_secret_hex(std::string_view secret_hex);
// The detached signature over `message`, as 128 lower-case hexadecimal characters.
[[nodiscard]] std::string sign_hex(const TestKeys& keys, std::string_view message);
[[nodiscard]] std::string to_hex(std::string_view bytes);

}  // namespace orvane::testing
