/*
 * Creates Ed25519 keys and signatures with libsodium for the tests. A key pair is either generated
 * or rebuilt from a secret key in hexadecimal, and sign_hex() then signs with its secret half.
 * Public keys and signatures leave as hexadecimal text, while the secret stays as raw bytes in a
 * string.
 */
#include "test_keys.h"

#include <sodium.h>

#include <stdexcept>

namespace orvane::testing {

std::string to_hex(std::string_view bytes) {
  // sodium_bin2hex also writes a terminating zero, so two bytes need five characters; pop_back()
  // then removes the extra one.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  hex.pop_back();
  return hex;
}

TestKeys make_test_keys() {
  // A result of 1 means that the library was already initialized, so only a negative value is an
  // error and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  return {to_hex({reinterpret_cast<char*>(public_key), sizeof public_key}),
          std::string(reinterpret_cast<char*>(secret_key), sizeof secret_key)};
}

TestKeys test_keys_from_secret_hex(std::string_view secret_hex) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::size_t length = 0;
  // Spaces and line ends are skipped, so text read from a file with a final newline works. With a
  // null end pointer, any other stray character makes the call fail, and the length check catches
  // a key that is too short.
  if (sodium_hex2bin(secret_key, sizeof secret_key, secret_hex.data(), secret_hex.size(), " \r\n",
                     &length, nullptr) != 0 ||
      length != sizeof secret_key) {
    throw std::runtime_error("not a secret key");
  }
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  // The secret key contains the public one, so the pair can be restored from it alone.
  crypto_sign_ed25519_sk_to_pk(public_key, secret_key);
  return {to_hex({reinterpret_cast<char*>(public_key), sizeof public_key}),
          std::string(reinterpret_cast<char*>(secret_key), sizeof secret_key)};
}

std::string sign_hex(const TestKeys& keys, std::string_view message) {
  unsigned char signature[crypto_sign_BYTES];
  // The length output may be null because a signature always has 64 bytes. libsodium reads the
  // secret through a bare pointer, so it must hold a complete 64-byte key.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(keys.secret.data()));
  return to_hex({reinterpret_cast<char*>(signature), sizeof signature});
}

}  // namespace orvane::testing
