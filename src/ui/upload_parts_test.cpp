#include "ui/upload_parts.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

TEST(UploadParts, ReadBackWhatWasFramed) {
  const std::vector<std::string_view> parts = {"{\"files\":[]}", "",
                                               std::string_view("%PDF\0\n7", 7)};
  const std::string body = join_upload_parts(parts);
  BodyReader reader{std::string_view(body)};
  const auto read = split_upload_parts(reader, 3);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(reader.read((*read)[i].offset, (*read)[i].size), parts[i]);
  }
  BodyReader empty{std::string_view()};
  EXPECT_EQ(split_upload_parts(empty, 3)->size(), 0u);
}

TEST(UploadParts, FramingErrorsNameThePart) {
  const struct {
    std::string_view body;
    const char* error;
  } cases[] = {
      {"abc", "part 1 does not start with its length"},
      {"\nabc", "part 1 does not start with its length"},
      {"3\nabc-1\nx", "part 2 does not start with its length"},
      {"3\nabc5\nab", "part 2 is shorter than its length says"},
      {"99999999999999999999999\nx", "part 1 does not start with its length"},
      {"9999999999999999999\nx", "part 1 is shorter than its length says"},
      {"1\na1\nb1\nc1\nd", "more than 3 parts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    BodyReader reader(c.body);
    const auto read = split_upload_parts(reader, 3);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace orvane::ui
