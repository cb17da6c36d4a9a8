// The self-updater: decides on offered releases, then downloads, verifies and swaps them in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "updater/update_fetch.h"
#include "updater/update_metadata.h"
#include "updater/update_swap.h"

namespace orvane::updater {

inline constexpr std::uint64_t MAX_UPDATE_BYTES = 157'286'400;  // "150 MB"
inline constexpr std::string_view k_current_version = ORVANE_VERSION;

enum class LineStream { out, err };

// Receives each console line, without its line feed: progress on `out`, failures on `err`.
// Called from background threads, so it must be safe to call from several at once.
using LineSink = std::function<void(LineStream stream, const std::string& line)>;

// Runs `task` in the background; nothing waits for it, and it does not keep the process alive.
using TaskSpawner = std::function<void(std::function<void()> task)>;
void spawn_detached_thread(std::function<void()> task);

// True for "https://" URLs and for plain http to the host 127.0.0.1 or localhost.
[[nodiscard]] bool is_accepted_update_url(std::string_view url);

// What the updater works with; the real world by default, except the public key and the sink.
struct UpdaterSettings {
  std::string public_key_hex;  // 64 hexadecimal characters; empty refuses every update
  // When set, a release must carry a valid release_signature_hex; a release that carries one is
  // checked either way.
  bool require_release_signature = false;
  LineSink sink;
  std::string current_version = std::string(k_current_version);
  HttpFetcher fetch = curl_fetcher();
  SwapHooks swap;
  TaskSpawner spawn = spawn_detached_thread;
};

// One per process. Copies share the same state, which background tasks keep alive.
class OtaUpdater {
 public:
  explicit OtaUpdater(UpdaterSettings settings);

  // For a version newer than the running one and not tried before in this process: prints the
  // announcement and starts run_update in the background. Returns at once; thread-safe, and
  // one version starts at most one task however often it is offered.
  void consider_update(const UpdateMetadata& metadata);

  // Download, checks and swap, in the calling thread. Every outcome is a line on the sink: the
  // progress lines on `out`, one failure line on `err`.
  void run_update(const UpdateMetadata& metadata) const;

  // Asks the update service at `service_url` for its UpdateMetadata and considers it. A failure
  // (the request, a record that does not decode) is one "Update check failed" line.
  void check_for_update(const std::string& service_url);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::updater
