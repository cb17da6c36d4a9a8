/*
 * Decides whether an offered release should be tried, then fetches it, checks it and swaps it in,
 * printing progress and failures as prefixed lines. check_for_update fetches the metadata and
 * passes it to consider_update, which records the version and hands run_update to the spawner.
 * run_update applies the bytes only after download has returned them with its checks passed.
 * Settings, lock and tried versions sit in one shared State, so a running task does not depend on
 * the updater object.
 */
#include "updater/ota_updater.h"

#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "text/text.h"
#include "updater/update_metadata.h"
#include "updater/update_signature.h"

namespace orvane::updater {
namespace {

constexpr std::string_view k_prefix = "[OTA UPDATER] ";
constexpr std::uint64_t k_max_metadata_bytes = 1'048'576;

std::string insecure_url_message(std::string_view url) {
  return "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " +
         std::string(url);
}

std::string download_failure_message(const FetchFailure& failure) {
  // There is no default label, so a compiler can warn when a new Kind has no message.
  switch (failure.kind) {
    case FetchFailure::Kind::refused_redirect:
      return insecure_url_message(failure.url);
    case FetchFailure::Kind::no_response:
      return "Failed to send update download request";
    case FetchFailure::Kind::http_status:
      return "Update server returned HTTP error: " + status_text(failure.status);
    case FetchFailure::Kind::declared_too_large:
      return "Update payload exceeds maximum allowed limit (150 MB)";
    case FetchFailure::Kind::received_too_large:
      return "Update binary download exceeded 150 MB safety threshold. Download aborted.";
    case FetchFailure::Kind::read_error:
      break;
  }
  return "Error reading response chunk";
}

std::string check_failure_message(const FetchFailure& failure) {
  switch (failure.kind) {
    case FetchFailure::Kind::refused_redirect:
      return "Insecure update service URL rejected: " + failure.url;
    case FetchFailure::Kind::no_response:
      return "Failed to send update check request";
    case FetchFailure::Kind::http_status:
      return "Update service returned HTTP error: " + status_text(failure.status);
    case FetchFailure::Kind::declared_too_large:
    case FetchFailure::Kind::received_too_large:
      return "Update metadata exceeds the 1 MB limit";
    case FetchFailure::Kind::read_error:
      break;
  }
  return "Error reading response chunk";
}

}  // namespace

// The settings do not change after construction and are read without a lock; the mutex guards only
// the set of tried versions.
struct OtaUpdater::State {
  UpdaterSettings settings;
  std::mutex attempted_mutex;
  std::set<std::string> attempted_versions;

  void print(LineStream stream, const std::string& text) const {
    // With no sink set, lines are dropped.
    if (settings.sink) settings.sink(stream, std::string(k_prefix) + text);
  }

  // Everything up to a verified download: the new executable's bytes, or the failure message.
  std::expected<std::string, std::string> download(const UpdateMetadata& metadata) const {
    const std::string& version = metadata.version_available;
    // Repeats the test in consider_update because run_update can be called directly.
    if (!is_newer_version(version, settings.current_version)) {
      return std::unexpected("Available version '" + version + "' is not newer than current '" +
                             settings.current_version + "'");
    }
    if (!is_accepted_update_url(metadata.download_url)) {
      return std::unexpected(insecure_url_message(metadata.download_url));
    }
    print(LineStream::out,
          "Securely downloading update binary v" + version + " from " + metadata.download_url);
    // The URL rule is passed on as well, so a redirect target has to meet it like the first URL.
    auto body = fetch_limited(settings.fetch, metadata.download_url, MAX_UPDATE_BYTES,
                              is_accepted_update_url);
    if (!body) return std::unexpected(download_failure_message(body.error()));

    const std::string computed = sha256_hex(*body);
    // Must come before the signature checks: they cover the digest text, not the body, and speak
    // for these bytes only because the two digests match.
    if (!same_digest(metadata.sha256, computed)) {
      return std::unexpected("Cryptographic integrity mismatch! Expected SHA-256: " +
                             metadata.sha256 + ", Computed: " + computed);
    }
    if (!metadata.signature_hex) {
      return std::unexpected(
          "[OTA SECURITY] CRITICAL: Update v" + version +
          " rejected — Ed25519 signature absent. All OTA binaries MUST carry a server-signed "
          "Ed25519 signature. Unsigned binary discarded.");
    }
    const std::string verification_failed =
        "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. "
        "Possible supply-chain tampering detected.";
    if (!verify_update_signature(settings.public_key_hex, metadata.sha256,
                                 *metadata.signature_hex)) {
      return std::unexpected(verification_failed);
    }
    // The digest signature alone would let whoever serves the metadata offer any release ever
    // signed under any version: the release signature binds digest, version, platform and size.
    if (!metadata.release_signature_hex) {
      // A missing release signature is accepted only while the setting is off; one that is present
      // is verified in both cases.
      if (!settings.require_release_signature) return std::move(*body);
      return std::unexpected("[OTA SECURITY] CRITICAL: Update v" + version +
                             " rejected — release signature absent. The signed release record "
                             "binds the binary to its version. Binary discarded.");
    }
    // Rebuilt from the offered version and the size actually received. A signature made for 1.2.0
    // fails when the same binary is offered as 1.3.0, because the record differs.
    const std::string record =
        release_record(release_platform(), version, metadata.sha256, body->size());
    if (!verify_update_signature(settings.public_key_hex, record,
                                 *metadata.release_signature_hex)) {
      return std::unexpected(verification_failed);
    }
    return std::move(*body);
  }

  void run_update(const UpdateMetadata& metadata) const {
    const auto bytes = download(metadata);
    if (!bytes) {
      print(LineStream::err, "Background download failed: " + bytes.error());
      return;
    }
    print(LineStream::out, "SHA-256 integrity verified successfully for v" +
                               metadata.version_available + " (" + std::to_string(bytes->size()) +
                               " bytes)");
    // The digest goes along with the bytes, and the executable is touched only from here on.
    const auto swapped = apply_update(*bytes, metadata.sha256, settings.swap);
    if (!swapped) {
      print(LineStream::err, "Failed to apply binary swap: " + swapped.error());
      return;
    }
    print(LineStream::out, "Atomic binary swap successful. Updated binary in place: " +
                               platform::display_path(*swapped));
  }
};

// Starting a thread can throw, which consider_update catches. An exception that escaped the task
// itself would end the process.
void spawn_detached_thread(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

bool is_accepted_update_url(std::string_view url) {
  if (url.starts_with("https://")) return true;
  const auto origin = parse_url_origin(std::string(url));
  // Compares the parsed host as a whole, so localhost.example does not pass as localhost. If the
  // URL cannot be parsed or libcurl is not available, the answer is false.
  return origin && text::equals_ignoring_ascii_case(origin->scheme, "http") &&
         (origin->host == "127.0.0.1" ||
          text::equals_ignoring_ascii_case(origin->host, "localhost"));
}

OtaUpdater::OtaUpdater(UpdaterSettings settings)
    : state_(std::make_shared<State>(std::move(settings))) {}

void OtaUpdater::consider_update(const UpdateMetadata& metadata) {
  const std::string& version = metadata.version_available;
  if (!is_newer_version(version, state_->settings.current_version)) return;
  {
    const std::lock_guard lock(state_->attempted_mutex);
    // The version is recorded before the attempt, so a failed download is not offered again
    // through here until the process restarts. The lock ends with this block and is not held while
    // the sink or the spawner runs.
    if (!state_->attempted_versions.insert(version).second) return;
  }
  state_->print(LineStream::out, "New version available: v" + version + " (Current: v" +
                                     state_->settings.current_version +
                                     ") | Mandatory: " + (metadata.mandatory ? "true" : "false"));
  try {
    // Captures copies: the caller's metadata and this object may be gone before the task runs.
    state_->settings.spawn([state = state_, metadata] {
      // This handler covers failures inside the task, possibly on another thread; the outer one
      // covers a spawner that cannot start it.
      try {
        state->run_update(metadata);
      } catch (const std::exception& error) {
        state->print(LineStream::err, std::string("Background download failed: ") + error.what());
      }
    });
  } catch (const std::exception& error) {
    state_->print(LineStream::err, std::string("Background download failed: ") + error.what());
  }
}

void OtaUpdater::run_update(const UpdateMetadata& metadata) const {
  state_->run_update(metadata);
}

void OtaUpdater::check_for_update(const std::string& service_url) {
  const auto fail = [&](const std::string& message) {
    state_->print(LineStream::err, "Update check failed: " + message);
  };
  if (!is_accepted_update_url(service_url)) {
    return fail("Insecure update service URL rejected: " + service_url);
  }
  // The metadata request runs in the calling thread; only the download that may follow goes to the
  // spawner.
  const auto body = fetch_limited(state_->settings.fetch, service_url, k_max_metadata_bytes,
                                  is_accepted_update_url);
  if (!body) return fail(check_failure_message(body.error()));
  const auto metadata = decode_update_metadata(*body);
  if (!metadata) return fail("Invalid update metadata: " + metadata.error());
  consider_update(*metadata);
}

}  // namespace orvane::updater
