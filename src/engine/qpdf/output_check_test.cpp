#include "engine/qpdf/output_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/deflate.h"
#include "testsupport.h"

namespace orvane::qpdf {
namespace {

std::string check(const std::string& bytes, std::uint64_t pages,
                  const std::vector<int>& remade = {}) {
  const testing::TempDir dir;
  testing::write_file(dir / "out.pdf", bytes);
  std::FILE* file = std::fopen((dir / "out.pdf").string().c_str(), "r+b");
  if (file == nullptr) return "cannot open";
  const auto checked = check_written_pdf(file, pages, "", remade);
  std::fclose(file);
  return checked ? "ok" : checked.error();
}

// What a reader would have to repair, or a page count other than the one meant, fails the check.
TEST(OutputCheck, AcceptsOnlyWhatOpensAsWrittenWithItsPages) {
  const std::string two_pages = testing::text_pdf({"one", "two"});
  std::string no_size = two_pages;
  no_size.erase(no_size.find("/Size "),
                no_size.find('/', no_size.find("/Size ") + 1) - no_size.find("/Size "));
  std::string moved_table = two_pages;
  moved_table.insert(moved_table.find("xref\n"), "\n\n\n");
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pages;
    std::string expected;  // "ok", or the start of the error
  } cases[] = {
      {"as written", two_pages, 2, "ok"},
      {"another page count", two_pages, 3,
       "the output failed its own check: it holds 2 pages instead of 3"},
      {"no /Size", no_size, 2, "the output failed its own check: "},
      {"table not where startxref says", moved_table, 2, "the output failed its own check: "},
      {"cut short", two_pages.substr(0, two_pages.size() / 2), 2,
       "the output failed its own check: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = check(c.bytes, c.pages);
    if (c.expected == "ok") {
      EXPECT_EQ(got, "ok");
    } else {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), std::string(k_failed_check).size()) << "says what failed";
    }
  }
}

// Of the streams made anew (object 5 is the page's content), a Flate one must inflate and a DCT
// one start as a JPEG; a stream copied as it was is not looked at.
TEST(OutputCheck, StreamsMadeAnewMustDecode) {
  ZlibCodec codec(6);
  const std::string content = "BT /F1 12 Tf 72 720 Td (one) Tj ET";
  const auto deflated = codec.compress(content, content.size() + 64);
  ASSERT_TRUE(deflated);
  const auto stream = [](const std::string& filter, const std::string& data) {
    return testing::pages_pdf({"<< /Length " + std::to_string(data.size()) + " /Filter " + filter +
                               " >>\nstream\n" + data + "\nendstream"});
  };
  std::string cut = *deflated;
  cut.resize(cut.size() - 6);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> remade;
    std::string expected;
  } cases[] = {
      {"Flate that inflates", stream("/FlateDecode", *deflated), {5}, "ok"},
      {"Flate cut short",
       stream("/FlateDecode", cut),
       {5},
       "the output failed its own check: stream 5 does not inflate"},
      {"Flate cut short, as copied", stream("/FlateDecode", cut), {}, "ok"},
      {"Flate in an array",
       stream("[/FlateDecode]", "not zlib"),
       {5},
       "the output failed its own check: stream 5 does not inflate"},
      {"no JPEG",
       stream("/DCTDecode", "not a JPEG"),
       {5},
       "the output failed its own check: stream 5 does not start as a JPEG image"},
      {"not a stream", stream("/FlateDecode", *deflated), {4}, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.bytes, 1, c.remade), c.expected);
  }
}

}  // namespace
}  // namespace orvane::qpdf
