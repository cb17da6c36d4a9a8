// Makes the throw-away update key of the end-to-end test at build time: a header with the
// settings the test build of the program is compiled with, and the secret key the test signs
// releases with. Neither is kept in the repository.
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: e2e_keygen OUTPUT_DIR PORT\n");
    return 2;
  }
  const std::string directory = argv[1];
  const std::string port = argv[2];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  char public_hex[sizeof public_key * 2 + 1];
  char secret_hex[sizeof secret_key * 2 + 1];
  sodium_bin2hex(public_hex, sizeof public_hex, public_key, sizeof public_key);
  sodium_bin2hex(secret_hex, sizeof secret_hex, secret_key, sizeof secret_key);

  std::ofstream(directory + "/update_e2e_key.sec") << secret_hex << "\n";
  std::ofstream header(directory + "/update_e2e_settings.h");
  header << "#pragma once\n"
         << "#define ORVANE_UPDATE_URL \"http://127.0.0.1:" << port << "/update.json\"\n"
         << "#define ORVANE_UPDATE_PUBLIC_KEY \"" << public_hex << "\"\n";
  return header ? 0 : 1;
}
