#include "text/text.h"

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

TEST(Utf8, DecodesScalarValuesAndRefusesTheRest) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<char32_t> value;
  } cases[] = {
      {"ASCII", "A", U'A'},
      {"two bytes", "\xC3\xA9", U'\u00E9'},
      {"three bytes", "\xE4\xB8\xAD", U'\u4E2D'},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600'},
      {"overlong", "\xC0\xAF", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"truncated", "\xE4\xB8", std::nullopt},
      {"stray continuation", "\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t at = 0;
    EXPECT_EQ(decode_utf8(c.bytes, at), c.value);
    // A refused sequence must leave the position where it was, here 0.
    EXPECT_EQ(at, c.value ? c.bytes.size() : 0u);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.value.has_value());
  }
  // E4 announces three bytes but "z" is no continuation, so E4 is replaced alone; B8 then cannot
  // begin a sequence and is replaced too, and "z" survives.
  EXPECT_EQ(to_valid_utf8("a\xE4\xB8z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
  std::string out;
  // The last two values, a surrogate and one past U+10FFFF, are no scalar values and give the two
  // U+FFFD at the end.
  for (const char32_t c : {0x41u, 0xE9u, 0x4E2Du, 0x1F600u, 0xD800u, 0x110000u})
    append_utf8(out, c);
  EXPECT_EQ(out, "A\u00E9\u4E2D\U0001F600\uFFFD\uFFFD");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAndStopsAtInvalidBytes) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u3000 1-3 \u2028", "1-3"},
      {" a b ", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" \xFF"));
  EXPECT_EQ(trim_ascii_space(" \v abc\f\n"), "abc");
  // The no-break space is white space to trim_white_space but not to the ASCII form.
  EXPECT_EQ(trim_ascii_space("\u00A0abc"), "\u00A0abc");
}

TEST(Ascii, HexDigitsAndLetterCase) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('f'), 15);
  EXPECT_EQ(hex_value('F'), 15);
  EXPECT_EQ(hex_value('g'), -1);
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("CONTENT-LENGTH: 5", "content-length:"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("\u00C9", "\u00E9"));  // ASCII only
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(debug_quoted("Address already in use"), "\"Address already in use\"");
  // The length is given because the text contains a null character, at which a plain literal would
  // end.
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0\x1b\x7f", 11)),
            "\"a\\\"b\\\\c\\n\\r\\t\\0\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\u00E9"), "\"\u00E9\"");
}

TEST(Base64, EncodesEveryRemainderWithPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64(std::string("\xFF\xFE\x00", 3)), "//4A");
}

}  // namespace
}  // namespace orvane::text
