#include "engine/transport_filters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane {
namespace {

TEST(TransportFiltersTest, DecodesAscii85AndAsciiHex) {
  struct Case {
    std::string name;
    std::optional<std::string> (*decode)(std::string_view);
    std::string text;
    std::optional<std::string> bytes;
  };
  for (const Case& c : {
           Case{"85 full groups", decode_ascii85, "9jqo^BlbD-~>", "Man is d"},
           Case{"85 partial group", decode_ascii85, "9jqo^Blb~>", "Man is"},
           Case{"85 z and spaces", decode_ascii85, "z 9jq\no^~>", std::string(4, '\0') + "Man "},
           Case{"85 empty", decode_ascii85, "~>", ""},
           Case{"85 no end marker", decode_ascii85, "9jqo^", std::nullopt},
           Case{"85 bad character", decode_ascii85, "9jqo{~>", std::nullopt},
           Case{"85 lone last digit", decode_ascii85, "9jqo^B~>", std::nullopt},
           Case{"85 group too large", decode_ascii85, "uuuuu~>", std::nullopt},
           Case{"hex", decode_ascii_hex, "4d 61\n6E>", "Man"},
           Case{"hex odd digit", decode_ascii_hex, "4d6>", "M`"},
           Case{"hex no end marker", decode_ascii_hex, "4d61", std::nullopt},
           Case{"hex bad digit", decode_ascii_hex, "4g>", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace orvane
