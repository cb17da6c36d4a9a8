#include "engine/content_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(ContentScan, FontSelectionNeedsANameAndASize) {
  struct Case {
    const char* name;
    std::string content;
    bool sound;
  };
  const Case cases[] = {
      {"name and integer size", "BT /F1 12 Tf (a) Tj ET", true},
      {"name and real size", "BT /F1 9.5 Tf (a) Tj ET", true},
      {"no font selection at all", "0 0 m 10 10 l S", true},
      {"Tf inside a string, a comment and inline image data",
       "BT /F1 1 Tf (x 12 Tf) Tj ET % 12 Tf\nBI /W 1 /H 1 ID \x01 Tf 7 Tf EI Q", true},
      {"nested and escaped parentheses", "BT /F1 1 Tf (a (b) \\) 1 Tf) Tj ET", true},
      {"hex string and dictionary", "/P <</MCID 0>> BDC BT /F1 1 Tf <0041> Tj ET EMC", true},
      {"font name missing", "BT 12 Tf (a) Tj ET", false},
      {"number in place of the name", "BT 5 12 Tf (a) Tj ET", false},
      {"string in place of the name", "BT (F1) 12 Tf ET", false},
      {"size missing", "BT /F1 Tf ET", false},
      {"at the very start", "Tf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(font_selections_are_sound(c.content), c.sound);
  }
}

}  // namespace
}  // namespace orvane
