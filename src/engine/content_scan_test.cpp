/*
 * Runs the two content scans over tables of small hand-written streams and compares the answers.
 * Each row holds a title, a stream and the expected result; a loop feeds the stream to the scan
 * and traces the title, so a failure names its row. The first table asks whether font selections
 * have their operands, the second which names are used and whether that is certain. Rows share no
 * state, so new ones can go anywhere.
 */
#include "engine/content_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(ContentScan, FontSelectionNeedsANameAndASize) {
  struct Case {
    const char* name;
    std::string content;
    bool sound;
  };
  // Only a whole token `Tf` is the operator: in "/Tf 1 Tf0 BTf /F1 2 Tf" just the last one selects
  // a font. In the final row, two 8-bit gray samples are the two bytes "/x", so "EI" ends the
  // image and "12 Tf" is left without a name.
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
      {"empty content", "", true},
      {"Tf as a name and inside longer words", "/Tf 1 Tf0 BTf /F1 2 Tf", true},
      {"name right after an operator", "q/F1 12 Tf", true},
      {"percent sign in a string on the name's line", "BT (50%) Tj /F1 12 Tf ET", true},
      {"comment hides the name", "BT % /F1\n12 Tf ET", false},
      {"comment hides a later name on a line already read",
       "/F1 12 Tf (a) Tj /F2 10 Tf % /F3\n 9 Tf", false},
      {"name on the line after a comment", "/F0 % note\n/F1 12 Tf", true},
      {"unterminated string holding a selection", "BT /F1 1 Tf (a /F2 Tf", true},
      {"string just before the keyword", "/F1 (12)Tf", false},
      {"image data that looks like a name, ended by EI", "BI /W 2 /H 1 /BPC 8 /CS /G ID /xEI 12 Tf",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(font_selections_are_sound(c.content), c.sound);
  }
}

// The names a content stream uses, through inline images whose data could pass for tokens.
TEST(ContentScan, NamesAroundInlineImages) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string content;
    bool sure;
    std::vector<std::string> names;  // when sure
  };
  // Sizes are worked out by hand. The gray image has 4 x 2 one-byte samples, so "( EI (/X" is
  // exactly its data; the /L 4 data is \xff and " EI". The `s` suffix keeps \x00 from ending the
  // string, and the RGB literal is split so that the "E" after \x01 is not read as another hex
  // digit.
  const Case cases[] = {
      {"plain names, #xx decoded", "/GS1 gs BT /F#31 9 Tf ET /Im0 Do", true, {"GS1", "F1", "Im0"}},
      {"mask of 1x1 after one white-space byte",
       "BI /IM true /W 1 /H 1 ID \x00\nEI Q /F1 Tf"s,
       true,
       {"IM", "W", "H", "F1"}},
      {"gray samples holding ' EI ' and '('",
       "BI /W 4 /H 2 /BPC 8 /CS /G ID ( EI (/X\nEI /F2 Tf"s,
       true,
       {"W", "H", "BPC", "CS", "G", "F2"}},
      {"RGB, full names, indexed by array",
       "BI /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB ID \x01"
       "EI EI "
       "BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID \x00\x01 EI /F3 Tf"s,
       true,
       {"Width", "Height", "BitsPerComponent", "ColorSpace", "DeviceRGB", "W", "H", "BPC", "CS",
        "I", "RGB", "F3"}},
      {"ASCIIHex and ASCII85 data up to their end markers",
       "BI /F /AHx /W 1 /H 1 ID 41 EI 42> EI BI /F [/A85] ID EI (~> EI /F4 Tf",
       true,
       {"F", "AHx", "W", "H", "F", "A85", "F4"}},
      {"length given with /L, decode parameters skipped",
       "BI /F /Fl /DP << /Predictor 1 >> /L 4 ID \xff EI EI /F5 Tf"s,
       true,
       {"F", "Fl", "DP", "Predictor", "L", "F5"}},
      {"compressed data of unknown length", "BI /F /Fl /W 9 /H 9 ID x\x9c EI /F6 Tf"s, false, {}},
      {"colour space from the resources", "BI /CS /CS0 /W 1 /H 1 /BPC 8 ID \x01 EI", false, {}},
      {"data shorter than its dictionary says", "BI /W 8 /H 8 /BPC 8 /CS /G ID \x01 EI", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, because the scan appends to the vector it is given.
    std::vector<std::string> names;
    EXPECT_EQ(collect_content_names(c.content, names), c.sure);
    // Without certainty the list may stop short, so only the result is checked. Otherwise order
    // and repeats count too: "F" is expected twice for two images.
    if (c.sure) {
      EXPECT_EQ(names, c.names);
    }
  }
}

}  // namespace
}  // namespace orvane
