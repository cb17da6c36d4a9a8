// The whole update through the real HTTP client against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>

#include "loopback_server.h"
#include "test_keys.h"
#include "testsupport.h"
#include "updater/ota_updater.h"
#include "updater/update_signature.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;
using orvane::testing::http_response;
using orvane::testing::LoopbackConnection;
using orvane::testing::LoopbackServer;

// SHA-256 of MAX_UPDATE_BYTES zero bytes (sha256sum of head -c 157286400 /dev/zero).
constexpr const char* k_zeros_digest =
    "12ba578486fc98e3d601b534901ce1e0cb2743f02de2adbba06a4ab860f85415";

// Gives each test its own directory, keys and server. `dir` must be declared before `executable`,
// whose initialiser uses it.
class LoopbackUpdate : public ::testing::Test {
 protected:
  LoopbackUpdate() { orvane::testing::write_file(executable, "old program"); }

  // Runs one update of `path` on the server with the real client; returns the last line.
  std::string update_from(const std::string& path, const std::string& sha256) {
    UpdaterSettings settings;
    settings.public_key_hex = keys.public_hex;
    // Each line overwrites the one before, so the last one remains. No lock is needed because
    // run_update works in the calling thread.
    settings.sink = [this](LineStream, const std::string& text) { last_line = text; };
    // Points the swap at the file in the temporary directory instead of the running test program.
    settings.swap.executable_path = [this]() -> std::expected<fs::path, std::string> {
      return executable;
    };
    const std::string url = server.url(path);
    // The version has to be newer than the built-in one, or every test would end at the version
    // check. The digest is signed with the fixture's keys, and the release signature is left out,
    // which the default settings allow.
    OtaUpdater(std::move(settings))
        .run_update(
            {"1.2.0", url, sha256, orvane::testing::sign_hex(keys, sha256), false, std::nullopt});
    return last_line;
  }

  orvane::testing::TempDir dir;
  fs::path executable = dir / "orvane-pdf-studio";
  orvane::testing::TestKeys keys = orvane::testing::make_test_keys();
  LoopbackServer server;
  std::string last_line;
};

// The one test here in which every step succeeds, so it also reads the file back to see the new
// content.
TEST_F(LoopbackUpdate, SwapsAReleaseServedOverLoopbackHttp) {
  const std::string release = "new program";
  server.route("/release", http_response(200, "OK", release));
  EXPECT_EQ(update_from("/release", sha256_hex(release)),
            "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                executable.string());
  EXPECT_EQ(orvane::testing::read_file(executable), release);
}

TEST_F(LoopbackUpdate, ReportsTheStandardReasonOfAnErrorStatus) {
  // The server sends "Nope" as its reason while the expected line says "Not Found": the text must
  // come from the status code.
  server.route("/release", http_response(404, "Nope", "missing"));
  EXPECT_EQ(update_from("/release", sha256_hex("x")),
            "[OTA UPDATER] Background download failed: Update server returned HTTP error: 404 Not "
            "Found");
}

TEST_F(LoopbackUpdate, RefusesARedirectToPlainHttpElsewhere) {
  // The target host is never contacted, because the redirect is refused before a request is made.
  // The expected line names the target, not the first URL.
  server.route("/release",
               http_response(302, "Found", "", "Location: http://updates.example/x\r\n"));
  EXPECT_EQ(update_from("/release", sha256_hex("x")),
            "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA updates "
            "must be downloaded over HTTPS: http://updates.example/x");
}

TEST_F(LoopbackUpdate, RefusesADeclaredSizeOverTheLimitBeforeReadingTheBody) {
  // The body never comes: reading it would wait for the client's time-out.
  server.route("/release", [](LoopbackConnection& connection) {
    // Declares 157,286,401 bytes, one more than the limit.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(MAX_UPDATE_BYTES + 1) +
                    "\r\n\r\n");
    connection.stall(std::chrono::seconds(30));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(update_from("/release", k_zeros_digest),
            "[OTA UPDATER] Background download failed: Update payload exceeds maximum allowed "
            "limit (150 MB)");
  // Ten seconds is well under the 30-second stall, so passing shows that the header alone caused
  // the refusal.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The limit is inclusive: 157,286,400 bytes are accepted. The wrong digest is deliberate, since
// the mismatch message reveals the computed one, which equals k_zeros_digest only if the whole
// body was hashed.
TEST_F(LoopbackUpdate, ReadsABodyOfExactlyTheLimit) {
  server.route("/release", [](LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(MAX_UPDATE_BYTES) +
                    "\r\n\r\n");
    connection.send_zeros(MAX_UPDATE_BYTES);
  });
  // The digest of the whole body is computed: the limit let every byte through.
  const std::string expected = sha256_hex("not the zeros");
  EXPECT_EQ(update_from("/release", expected),
            "[OTA UPDATER] Background download failed: Cryptographic integrity mismatch! Expected "
            "SHA-256: " +
                expected + ", Computed: " + k_zeros_digest);
}

TEST_F(LoopbackUpdate, StopsABodyThatGrowsPastTheLimit) {
  server.route("/release", [](LoopbackConnection& connection) {
    // Without a Content-Length there is no declared size to refuse, so the count of received bytes
    // has to stop the download.
    connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    // A single byte past the limit is enough.
    connection.send_zeros(MAX_UPDATE_BYTES + 1);
  });
  EXPECT_EQ(update_from("/release", k_zeros_digest),
            "[OTA UPDATER] Background download failed: Update binary download exceeded 150 MB "
            "safety threshold. Download aborted.");
  // A download that was aborted must leave the old executable in place.
  EXPECT_EQ(orvane::testing::read_file(executable), "old program");
}

}  // namespace
}  // namespace orvane::updater
