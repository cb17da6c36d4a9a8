/*
 * Table-driven checks of the counting and preview functions. The counting tests compare both
 * totals for ordinary, non-ASCII and malformed text, then try separators one by one. The preview
 * test builds strings around the 300-byte limit so that characters of different encoded lengths
 * meet the cut.
 */
#include "engine/text_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace orvane {
namespace {

TEST(TextStats, CountsScalarValuesAndWhiteSpaceSeparatedWords) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t characters;
    std::uint64_t words;
  };
  // The totals are characters, not bytes. In the last case two bytes of an unfinished three-byte
  // sequence follow the letter, and each counts alone, giving 3.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"plain words", "one two  three", 14, 3},
      {"leading, trailing and repeated separators", "  one \n\n two\t ", 14, 2},
      {"no-break space separates", "a\u00A0b", 3, 2},
      {"ideographic space separates", "\u4E2D\u3000\u6587", 3, 2},
      {"hyphen joins", "well-known", 10, 1},
      {"full stop joins", "e.g.", 4, 1},
      {"punctuation and symbols are word characters", "( ) \u20AC !", 7, 4},
      {"precomposed e acute is one character", "caf\u00E9", 4, 1},
      {"e with combining accent is two", "cafe\u0301", 5, 1},
      {"white space only", " \t\n\r\u00A0\u2028\u3000", 7, 0},
      {"zero width space is not white space", "a\u200Bb", 3, 1},
      {"outside the basic plane counts once", "\U0001F600 ok", 4, 2},
      {"an invalid byte counts as one character", "a\xFF b", 4, 2},
      {"a truncated sequence counts byte by byte", "a\xE4\xB8", 3, 1},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    const TextCounts counts = count_text(c.text);
    EXPECT_EQ(counts.characters, c.characters);
    EXPECT_EQ(counts.words, c.words);
  }
}

TEST(TextStats, EveryWhiteSpaceCharacterSeparatesAndNoOther) {
  const char32_t separators[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                 0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : separators) {
    // Cast to a plain number because streams do not print `char32_t`.
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string text = "x";
    text::append_utf8(text, c);
    text += "y";
    // Two words appear only if the character between the letters separates them; the count of 3
    // shows that it was also decoded as a single character.
    EXPECT_EQ(count_text(text).words, 2u);
    EXPECT_EQ(count_text(text).characters, 3u);
  }
  // Characters that are easily taken for white space but are not, such as 0x200B, right after the
  // listed range 0x2000 to 0x200A.
  for (const char32_t c : {0x08u, 0x1Cu, 0x1Fu, 0x7Fu, 0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(text::is_white_space(c));
  }
}

TEST(TextStats, PreviewKeepsAtMost300BytesAndCutsOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::string preview;
  };
  // With 299 letters, a two-byte character occupies offsets 299 and 300. Offset 300 is then a
  // continuation byte, so the cut moves back to 299 and drops the whole character. With 298
  // letters it ends exactly at the limit and stays.
  const std::string a299(299, 'a');
  const std::string a300(300, 'a');
  const Case cases[] = {
      {"short text whole", "abc\n", "abc\n"},
      {"exactly 300 bytes whole, no dots", a300, a300},
      {"301 bytes cut to 300 then dots", a300 + "b", a300 + "..."},
      {"two-byte character across the cut", a299 + "\u00E9" + "z", a299 + "..."},
      {"two-byte character ending at the cut", std::string(298, 'a') + "\u00E9" + "z",
       std::string(298, 'a') + "\u00E9..."},
      {"three-byte character across the cut", std::string(298, 'a') + "\u20AC",
       std::string(298, 'a') + "..."},
      {"four-byte character across the cut", std::string(297, 'a') + "\U0001F600",
       std::string(297, 'a') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preview_of(c.text), c.preview);
  }
}

}  // namespace
}  // namespace orvane
