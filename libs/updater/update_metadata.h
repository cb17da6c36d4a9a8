// The update service's description of a release, and how version texts compare.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::updater {

// One offered release, as the update service describes it in JSON.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;                        // hex digest of the executable, as received
  std::optional<std::string> signature_hex;  // Ed25519 signature over the `sha256` text
  bool mandatory = false;                    // shown in the announcement; changes nothing else
  // Ed25519 signature over release_record() of this release: binds the digest to the product,
  // platform, version and size, so that a release cannot be offered again as another version.
  std::optional<std::string> release_signature_hex;
};

// Decodes a JSON object with the required members `version_available`, `download_url` and
// `sha256` (texts) and the optional `signature_hex` and `release_signature_hex` (text or null)
// and `mandatory` (boolean).
// Unknown members are ignored. On failure: the decoder's message.
[[nodiscard]] std::expected<UpdateMetadata, std::string> decode_update_metadata(
    std::string_view json_text);

// True when `available` is a strictly higher version than `current`. Both are trimmed, lose any
// leading lower-case "v"s and are read as dot-separated unsigned numbers; pieces that are not
// numbers ("3-beta", "") are dropped and missing positions count as 0, so "1.2" equals "1.2.0".
[[nodiscard]] bool is_newer_version(std::string_view available, std::string_view current);

}  // namespace orvane::updater
