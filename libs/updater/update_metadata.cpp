/*
 * Decodes the update service's JSON and decides whether one version text is higher than another.
 * Decoding checks that members are present and have the right type, not what they say: URL, digest
 * and signatures are passed on as received. Comparing turns both texts into lists of numbers with
 * one shared helper, so both sides follow the same reading rules.
 */
#include "updater/update_metadata.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "text/text.h"

namespace orvane::updater {
namespace {

// A dropped piece leaves no gap, so later numbers move up: "1.x.3" gives [1, 3], not [1, 0, 3].
std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = text::trim_ascii_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t number = 0;
    const bool digits_only =
        !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits_only) {
      // Digits alone are not enough: a number beyond 64 bits makes from_chars report an error and
      // is dropped too.
      const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
      if (error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(number);
    }
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_newer_version(std::string_view available, std::string_view current) {
  const std::vector<std::uint64_t> offered = version_numbers(available);
  const std::vector<std::uint64_t> running = version_numbers(current);
  for (std::size_t i = 0; i < std::max(offered.size(), running.size()); ++i) {
    const std::uint64_t a = i < offered.size() ? offered[i] : 0;
    const std::uint64_t b = i < running.size() ? running[i] : 0;
    // The first difference decides, by number and not by text: 1.10 beats 1.9 because 10 > 9.
    if (a != b) return a > b;
  }
  return false;
}

std::expected<UpdateMetadata, std::string> decode_update_metadata(std::string_view json_text) {
  try {
    const nlohmann::json json = nlohmann::json::parse(json_text);
    if (!json.is_object())
      return std::unexpected(std::string("update metadata is not a JSON object"));
    UpdateMetadata metadata;
    metadata.version_available = json.at("version_available").get<std::string>();
    metadata.download_url = json.at("download_url").get<std::string>();
    metadata.sha256 = json.at("sha256").get<std::string>();
    if (const auto it = json.find("signature_hex"); it != json.end() && !it->is_null()) {
      metadata.signature_hex = it->get<std::string>();
    }
    if (const auto it = json.find("release_signature_hex"); it != json.end() && !it->is_null()) {
      metadata.release_signature_hex = it->get<std::string>();
    }
    // Unlike for the signatures, null is not skipped here: get<bool> throws on it and the whole
    // record is refused.
    if (const auto it = json.find("mandatory"); it != json.end()) {
      metadata.mandatory = it->get<bool>();
    }
    return metadata;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace orvane::updater
