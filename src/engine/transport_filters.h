// Decoders for the two text encodings a PDF stream may carry on top of its real encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The bytes of ASCII85Decode data up to its "~>" marker; nullopt when the data is malformed or
// the marker is missing.
[[nodiscard]] std::optional<std::string> decode_ascii85(std::string_view text);

// The bytes of ASCIIHexDecode data up to its ">" marker (an odd last digit counts as followed by
// 0); nullopt when the data is malformed or the marker is missing.
[[nodiscard]] std::optional<std::string> decode_ascii_hex(std::string_view text);

}  // namespace orvane
