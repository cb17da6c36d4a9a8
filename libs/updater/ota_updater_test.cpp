/*
 * Drives the updater through full updates against a fake web and a throw-away executable, then
 * checks the exact messages and the files left on disk. Each test takes the fixture's settings,
 * whose callbacks write into the fixture, registers a signed release with offer(), and then alters
 * the record or the response before running. Background work is only queued, so a test decides
 * when it runs. Because offer() overwrites the response for the download address, any change to
 * that response has to come after it. The last test checks the address rule alone, without an
 * updater.
 */
#include "updater/ota_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "fake_fetcher.h"
#include "test_keys.h"
#include "testsupport.h"
#include "updater/update_signature.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FakeResponse;
using orvane::testing::FakeWeb;
using orvane::testing::make_test_keys;
using orvane::testing::read_file;
using orvane::testing::sign_hex;
using orvane::testing::TempDir;
using orvane::testing::TestKeys;
using orvane::testing::write_file;

// One message as the sink received it. The defaulted comparison covers stream and text, so whole
// transcripts can be compared with a single EXPECT_EQ.
struct Line {
  LineStream stream;
  std::string text;
  bool operator==(const Line&) const = default;
};

// GoogleTest uses this to print a Line when a comparison fails; without it the report would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << (line.stream == LineStream::out ? "out: " : "err: ") << line.text;
}

Line out(std::string text) {
  return {LineStream::out, std::move(text)};
}
Line err(std::string text) {
  return {LineStream::err, std::move(text)};
}

constexpr const char* k_download_url = "https://updates.example/orvane-pdf-studio";

// An updater whose world is a temporary folder holding the "executable" and a fake web.
class OtaUpdaterTest : public ::testing::Test {
 protected:
  OtaUpdaterTest() { write_file(executable, "old program"); }

  // The callbacks capture this fixture by pointer, so an updater built from these settings must
  // not be used after the fixture is gone.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.public_key_hex = keys.public_hex;
    // Takes the lock because messages can arrive from several threads at once, as in the
    // concurrent test below.
    s.sink = [this](LineStream stream, const std::string& text) {
      const std::lock_guard lock(mutex);
      lines.push_back({stream, text});
    };
    s.fetch = web.fetcher();
    // Points the swap at the file in the temporary folder; otherwise the running test program
    // would be the one to replace.
    s.swap.executable_path = [this]() -> std::expected<fs::path, std::string> {
      return executable;
    };
    // Stores the task instead of starting a thread. A test can count the tasks and run one by
    // hand, which keeps the order of events fixed.
    s.spawn = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    return s;
  }

  // A correctly signed record for `release`, served at k_download_url.
  UpdateMetadata offer(const std::string& version = "1.2.0") {
    // The declared length matches the single chunk, so an unaltered offer passes the size checks.
    // A second call replaces the entry with the same bytes, whatever version it is given.
    web.responses[k_download_url] = FakeResponse{200, release.size(), {release}};
    // The digest signature covers the hexadecimal text of the digest, not its raw bytes. The
    // version is not part of that signed text.
    const std::string digest = sha256_hex(release);
    return {version, k_download_url, digest, sign_hex(keys, digest), false, std::nullopt};
  }

  // Sorted because directory iteration has no defined order; the result can then be compared with
  // a fixed list.
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialized in declaration
  // order.
  fs::path executable = dir / "orvane-pdf-studio";
  TestKeys keys = make_test_keys();
  FakeWeb web;
  std::mutex mutex;
  std::vector<Line> lines;
  std::vector<std::function<void()>> tasks;
  const std::string release = "new program, version 1.2.0";
};

TEST_F(OtaUpdaterTest, SwapsAVerifiedRelease) {
  OtaUpdater updater(settings());
  updater.run_update(offer());
  const std::vector<Line> expected = {
      out("[OTA UPDATER] Securely downloading update binary v1.2.0 from " +
          std::string(k_download_url)),
      out("[OTA UPDATER] SHA-256 integrity verified successfully for v1.2.0 (" +
          std::to_string(release.size()) + " bytes)"),
      out("[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
          executable.string()),
  };
  // Compares the full transcript, so an extra, missing or reordered message fails the test as
  // well.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(read_file(executable), release);
  // The replaced program stays beside the new one under the `.old` name, and the folder listing
  // below shows that no other file remains.
  EXPECT_EQ(read_file(dir / "orvane-pdf-studio.old"), "old program");
  EXPECT_EQ(files_in_folder(),
            (std::vector<std::string>{"orvane-pdf-studio", "orvane-pdf-studio.old"}));
}

// The digest comparison has to tolerate letter case and trailing space, while the signature is
// checked against the text exactly as it was received. Signing a tidied digest here would
// therefore not match.
TEST_F(OtaUpdaterTest, DigestTextInUpperCaseWithTrailingSpaceIsAccepted) {
  UpdateMetadata metadata = offer();
  for (char& c : metadata.sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  metadata.sha256 += " ";
  metadata.signature_hex = sign_hex(keys, metadata.sha256);  // signed over the text as sent
  OtaUpdater(settings()).run_update(metadata);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), out("[OTA UPDATER] Atomic binary swap successful. Updated binary in "
                              "place: " +
                              executable.string()));
  EXPECT_EQ(read_file(executable), release);
}

TEST_F(OtaUpdaterTest, EveryFailureEndsWithOneLineAndLeavesTheExecutable) {
  // Shared by five cases. A good signature has 128 hexadecimal characters: dropping one leaves
  // 127, an odd length, and dropping two leaves 126, which is 63 bytes. The others have a
  // character outside the hexadecimal range, a different key, or a different signed digest. All
  // five must give the same message.
  const std::string signature_failed =
      "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. "
      "Possible supply-chain tampering detected.";
  // One way to spoil a good offer. `change` may edit the record, the fake web or both, and `error`
  // is the text expected after the common failure prefix.
  struct Case {
    const char* name;
    std::function<void(UpdateMetadata&, FakeWeb&)> change;
    std::string error;
    bool downloads = true;  // the "Securely downloading" line comes first
  };
  // Cases marked false are refused from the record alone, before the download is announced. The
  // others fail during the transfer or in the checks after it, so the download message comes
  // first.
  const Case cases[] = {
      {"not newer", [](UpdateMetadata& m, FakeWeb&) { m.version_available = "1.0.0"; },
       "Available version '1.0.0' is not newer than current '1.0.0'", false},
      {"plain http",
       [](UpdateMetadata& m, FakeWeb&) { m.download_url = "http://updates.example/x"; },
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "http://updates.example/x",
       false},
      {"upper-case HTTPS",
       [](UpdateMetadata& m, FakeWeb&) { m.download_url = "HTTPS://updates.example/x"; },
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "HTTPS://updates.example/x",
       false},
      {"other loopback address",
       [](UpdateMetadata& m, FakeWeb&) { m.download_url = "http://127.0.0.2/x"; },
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "http://127.0.0.2/x",
       false},
      {"ftp", [](UpdateMetadata& m, FakeWeb&) { m.download_url = "ftp://127.0.0.1/x"; },
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "ftp://127.0.0.1/x",
       false},
      {"no response", [](UpdateMetadata&, FakeWeb& w) { w.responses.clear(); },
       "Failed to send update download request"},
      {"404", [](UpdateMetadata&, FakeWeb& w) { w.responses[k_download_url].status = 404; },
       "Update server returned HTTP error: 404 Not Found"},
      {"503", [](UpdateMetadata&, FakeWeb& w) { w.responses[k_download_url].status = 503; },
       "Update server returned HTTP error: 503 Service Unavailable"},
      {"unknown status",
       [](UpdateMetadata&, FakeWeb& w) { w.responses[k_download_url].status = 599; },
       "Update server returned HTTP error: 599"},
      {"redirect to plain http",
       [](UpdateMetadata&, FakeWeb& w) {
         // The original address is acceptable, so the download is announced first. The refusal
         // comes when the redirect target is put to the same address rule.
         w.responses[k_download_url].redirect = "http://mirror.example/x";
       },
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "http://mirror.example/x"},
      {"declared size over the limit",
       [](UpdateMetadata&, FakeWeb& w) {
         // One byte over the limit is enough. Only the declared length changes; the chunk stays
         // small, so the refusal must come from the header.
         w.responses[k_download_url].content_length = MAX_UPDATE_BYTES + 1;
       },
       "Update payload exceeds maximum allowed limit (150 MB)"},
      {"broken body",
       [](UpdateMetadata&, FakeWeb& w) { w.responses[k_download_url].end = FetchEnd::read_error; },
       "Error reading response chunk"},
      {"tampered binary",
       [](UpdateMetadata&, FakeWeb& w) { w.responses[k_download_url].chunks = {"evil program"}; },
       "Cryptographic integrity mismatch! Expected SHA-256: " + sha256_hex(release) +
           ", Computed: " + sha256_hex("evil program")},
      {"signature absent", [](UpdateMetadata& m, FakeWeb&) { m.signature_hex.reset(); },
       "[OTA SECURITY] CRITICAL: Update v1.2.0 rejected — Ed25519 signature absent. All OTA "
       "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded."},
      {"odd-length signature",
       [](UpdateMetadata& m, FakeWeb&) { m.signature_hex = m.signature_hex->substr(1); },
       signature_failed},
      {"non-hex signature",
       [](UpdateMetadata& m, FakeWeb&) { m.signature_hex = "g" + m.signature_hex->substr(1); },
       signature_failed},
      {"63-byte signature",
       [](UpdateMetadata& m, FakeWeb&) { m.signature_hex = m.signature_hex->substr(2); },
       signature_failed},
      {"signature by another key",
       [](UpdateMetadata& m, FakeWeb&) { m.signature_hex = sign_hex(make_test_keys(), m.sha256); },
       signature_failed},
      {"signature over another digest",
       [this](UpdateMetadata& m, FakeWeb&) {
         // Well formed and made with the right key, but over another digest, so only the actual
         // verification can reject it.
         m.signature_hex = sign_hex(keys, sha256_hex("evil program"));
       },
       signature_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // Drops what the previous case did to the responses. offer() must follow, since it registers
    // the response again, and the change comes last so that nothing overwrites it.
    web = FakeWeb{};
    UpdateMetadata metadata = offer();
    c.change(metadata, web);
    OtaUpdater(settings()).run_update(metadata);

    std::vector<Line> expected;
    if (c.downloads) {
      // Uses the address after the change, because the message shows the address from the record
      // that was run.
      expected.push_back(out("[OTA UPDATER] Securely downloading update binary v1.2.0 from " +
                             metadata.download_url));
    }
    expected.push_back(err("[OTA UPDATER] Background download failed: " + c.error));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(read_file(executable), "old program");
    // The program is the only file left: a failed update leaves neither a partial download nor an
    // `.old` copy.
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"orvane-pdf-studio"});
  }
}

// The release record binds the digest to the version: an old release, signed by the publisher
// for 1.0.1, cannot be offered again as 9.9.9. Without the requirement, a release that carries
// no release signature is taken on its digest signature alone.
TEST_F(OtaUpdaterTest, ReleaseSignatureBindsTheVersion) {
  const std::string failed =
      "[OTA UPDATER] Background download failed: [OTA SECURITY] Ed25519 signature verification "
      "FAILED — binary rejected and discarded. Possible supply-chain tampering detected.";
  // Separates the version in the signed record from the version offered. Digest, size and platform
  // are right and the digest signature is valid, so a mismatch between the two versions is the
  // only possible cause of a refusal.
  const auto signed_release = [&](const std::string& signed_version, const std::string& offered) {
    UpdateMetadata metadata = offer(offered);
    metadata.release_signature_hex = sign_hex(
        keys, release_record(release_platform(), signed_version, metadata.sha256, release.size()));
    return metadata;
  };
  // `required` goes into the settings, so the same kind of record can be tried with and without
  // the demand for a release signature.
  struct Case {
    const char* name;
    UpdateMetadata metadata;
    bool required;
    std::string last_line;  // "" for a successful swap
  };
  UpdateMetadata wrong_size = signed_release("1.2.0", "1.2.0");
  // A genuine signature over a record that says 27 bytes where the release has 26. The size must
  // be part of what is verified, not just the digest.
  wrong_size.release_signature_hex = sign_hex(
      keys, release_record(release_platform(), "1.2.0", wrong_size.sha256, release.size() + 1));
  UpdateMetadata other_platform = signed_release("1.2.0", "1.2.0");
  // Digest, version and size are right and only the platform name differs, so a release signed for
  // one platform is not accepted on another.
  other_platform.release_signature_hex =
      sign_hex(keys, release_record("plan9-mips", "1.2.0", other_platform.sha256, release.size()));
  // Building the table calls offer() repeatedly, but each call registers the same bytes at the
  // same address, so one response serves all the cases. A release signature that is present but
  // wrong fails even where none is required.
  const std::vector<Case> cases = {
      {"signed for the version offered", signed_release("1.2.0", "1.2.0"), true, ""},
      {"old release offered as 9.9.9", signed_release("1.0.1", "9.9.9"), true, failed},
      {"old release offered as 9.9.9, not required", signed_release("1.0.1", "9.9.9"), false,
       failed},
      {"record of another size", wrong_size, true, failed},
      {"record of another platform", other_platform, true, failed},
      {"no release signature where required", offer("9.9.9"), true,
       "[OTA UPDATER] Background download failed: [OTA SECURITY] CRITICAL: Update v9.9.9 "
       "rejected — release signature absent. The signed release record binds the binary to its "
       "version. Binary discarded."},
      {"no release signature, not required", offer("1.2.0"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // A case that succeeds replaces the program, so the old content is put back before each run.
    // Otherwise a later refusal could not be told from a swap.
    write_file(executable, "old program");
    UpdaterSettings s = settings();
    s.require_release_signature = c.required;
    OtaUpdater(std::move(s)).run_update(c.metadata);
    ASSERT_FALSE(lines.empty());
    if (c.last_line.empty()) {
      // The wording of the success message is checked in the first test; here the stream and the
      // new file content are enough.
      EXPECT_EQ(lines.back().stream, LineStream::out) << lines.back();
      EXPECT_EQ(read_file(executable), release);
    } else {
      EXPECT_EQ(lines.back(), err(c.last_line));
      EXPECT_EQ(read_file(executable), "old program");
    }
  }
}

// A version that is not newer is refused before anything is downloaded, whatever is signed.
TEST_F(OtaUpdaterTest, SignedVersionMustBeNewer) {
  // Both signatures are valid for the running version, so the refusal can come only from the
  // version comparison.
  UpdateMetadata metadata = offer(std::string(k_current_version));
  metadata.release_signature_hex =
      sign_hex(keys, release_record(release_platform(), metadata.version_available, metadata.sha256,
                                    release.size()));
  OtaUpdater(settings()).run_update(metadata);
  // No chunk was handed over, so the refusal did not wait for the download and its checks.
  EXPECT_EQ(web.chunks_delivered, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.back().stream, LineStream::err);
}

TEST_F(OtaUpdaterTest, DeclaredOversizeIsRefusedBeforeTheBody) {
  const UpdateMetadata metadata = offer();
  // Set after offer(), which would otherwise restore the true length. The counter below then shows
  // that the transfer ended at the header, before the first chunk.
  web.responses[k_download_url].content_length = MAX_UPDATE_BYTES + 1;
  OtaUpdater(settings()).run_update(metadata);
  EXPECT_EQ(web.chunks_delivered, 0);
}

TEST_F(OtaUpdaterTest, FailedSwapIsReportedAfterTheVerification) {
  UpdaterSettings s = settings();
  // Makes the swap fail at its first need, the path of the program. The reason "no" does not
  // appear in the expected message, which has a fixed text.
  s.swap.executable_path = [] {
    return std::expected<fs::path, std::string>(std::unexpected("no"));
  };
  OtaUpdater(std::move(s)).run_update(offer());
  // Three messages: the download, the successful verification and the failed swap.
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves out the
  // version and byte count.
  EXPECT_EQ(lines[1].text.rfind("[OTA UPDATER] SHA-256 integrity verified successfully", 0), 0u);
  EXPECT_EQ(lines[2], err("[OTA UPDATER] Failed to apply binary swap: Failed to resolve current "
                          "running executable path"));
}

// A version is announced and started once. Repeating it does nothing, an older or equal one is
// ignored silently, and a later one starts a task of its own.
TEST_F(OtaUpdaterTest, EachNewVersionStartsOneTask) {
  OtaUpdater updater(settings());
  UpdateMetadata metadata = offer();
  updater.consider_update(metadata);
  updater.consider_update(metadata);
  EXPECT_EQ(tasks.size(), 1u);
  EXPECT_EQ(lines, std::vector<Line>{out("[OTA UPDATER] New version available: v1.2.0 (Current: "
                                         "v1.0.0) | Mandatory: false")});

  UpdateMetadata older = offer("1.0.0");
  updater.consider_update(older);  // not newer: nothing printed, nothing started
  EXPECT_EQ(tasks.size(), 1u);
  EXPECT_EQ(lines.size(), 1u);

  // A higher version than the one already started, so it counts as new although the first task has
  // not run yet.
  UpdateMetadata mandatory = offer("1.3.0");
  mandatory.mandatory = true;
  updater.consider_update(mandatory);
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(lines.back(), out("[OTA UPDATER] New version available: v1.3.0 (Current: v1.0.0) | "
                              "Mandatory: true"));

  // Run only now, after the 1.3.0 offer replaced the response. That offer registered the same
  // bytes, so the digest in the 1.2.0 record still matches.
  tasks[0]();  // the background task: the whole update
  EXPECT_EQ(read_file(executable), release);
}

// Eight threads make 800 offers of one version in total. Checking and remembering the version must
// be one indivisible step, or two threads could both find it new and start a task each.
TEST_F(OtaUpdaterTest, ConcurrentOffersOfOneVersionStartOneTask) {
  UpdaterSettings s = settings();
  std::atomic<int> started{0};
  // Counts with an atomic instead of filling `tasks`, which has no lock and could be corrupted by
  // simultaneous calls.
  s.spawn = [&](std::function<void()>) { ++started; };
  OtaUpdater updater(std::move(s));
  const UpdateMetadata metadata = offer();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) updater.consider_update(metadata);
    });
  }
  // Joining first makes sure that every offer has finished before the counter is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(started, 1);
}

TEST(IsAcceptedUpdateUrl, AllowsHttpsAndLoopbackHttp) {
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.example/x", true},
      {"https://127.0.0.1/x", true},
      {"http://127.0.0.1/x", true},
      {"http://127.0.0.1:8080/some/path?x=1", true},
      {"http://localhost:1/x", true},
      {"HTTP://LOCALHOST/x", true},
      {"http://user@localhost/x", true},
      {"http://updates.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://evil.example#@localhost/", false},
      {"http://localhost@evil.example/", false},
      {"http://127.0.0.2/x", false},
      {"http://[::1]/x", false},
      {"HTTPS://updates.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"localhost/x", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_accepted_update_url(url), accepted);
  }
}

}  // namespace
}  // namespace orvane::updater
