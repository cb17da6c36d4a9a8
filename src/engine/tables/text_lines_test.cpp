#include "engine/tables/text_lines.h"

#include <gtest/gtest.h>

#include "engine/tables/synthetic_page.h"

namespace orvane::tables {
namespace {

using testing::SyntheticPage;

struct LinesCase {
  const char* name;
  SyntheticPage page;
  std::vector<std::vector<std::string>> words;  // by line, top to bottom
};

TEST(TextLines, CharactersBecomeWordsOnLines) {
  const std::vector<LinesCase> cases = {
      {"lines top to bottom whatever the drawing order",
       SyntheticPage().line(130, {{100, "last line"}}).line(100, {{100, "first"}}),
       {{"first"}, {"last", "line"}}},
      {"runs of one line left to right",
       SyntheticPage().line(100, {{200, "right"}, {100, "left"}}),
       {{"left", "right"}}},
      {"a gap of a space between runs starts a word",
       SyntheticPage().line(100, {{100, "ab"}, {115, "cd"}}),
       {{"ab", "cd"}}},
      {"runs that touch are one word",
       SyntheticPage().line(100, {{100, "ab"}, {110, "cd"}}),
       {{"abcd"}}},
      {"a baseline a little lower is the same line",
       SyntheticPage().line(100, {{100, "a"}}).line(103, {{120, "b"}}),
       {{"a", "b"}}},
      {"a baseline lower by more than a third of the size is a new line",
       SyntheticPage().line(100, {{100, "a"}}).line(104, {{120, "b"}}),
       {{"a"}, {"b"}}},
      {"a vertical rule between two characters separates them",
       SyntheticPage().line(100, {{100, "1234"}}).rule(110, 80, 110, 110),
       {{"12", "34"}}},
      {"a vertical rule above or below the line does not",
       SyntheticPage().line(100, {{100, "1234"}}).rule(110, 20, 110, 80),
       {{"1234"}}},
      {"text that is not ASCII", SyntheticPage().line(100, {{100, "£1 €2"}}), {{"£1", "€2"}}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::words_of(c.page.lines()), c.words);
  }
}

TEST(TextLines, CharactersDrawnTwiceAtOnePlaceCountOnce) {
  PageMarks marks = SyntheticPage().line(100, {{100, "Bold"}}).marks();
  std::vector<Glyph> doubled;
  for (Glyph g : marks.glyphs) {
    g.index *= 2;
    doubled.push_back(g);
    g.x0 += 0.3f;
    g.x1 += 0.3f;
    g.index += 1;
    doubled.push_back(g);
  }
  const std::vector<TextLine> lines = build_lines(doubled, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::words_of(lines), (std::vector<std::vector<std::string>>{{"Bold"}}));
  EXPECT_FLOAT_EQ(lines[0].x0, 100);
}

TEST(TextLines, WordsKeepTheirBoxAndWhereEachCharacterStarts) {
  const std::vector<TextLine> lines = SyntheticPage().line(100, {{100, "ab c"}}).lines();
  ASSERT_EQ(lines.size(), 1u);
  const Word& ab = lines[0].words[0];
  EXPECT_FLOAT_EQ(ab.x0, 100);
  EXPECT_FLOAT_EQ(ab.x1, 110);
  EXPECT_EQ(ab.starts, (std::vector<std::pair<float, std::size_t>>{{105.0f, 1}}));
  EXPECT_FLOAT_EQ(lines[0].baseline, 100);
  EXPECT_FLOAT_EQ(lines[0].x1, 120);
  EXPECT_EQ(join_words({&lines[0].words[0], &lines[0].words[1]}), "ab c");
}

}  // namespace
}  // namespace orvane::tables
