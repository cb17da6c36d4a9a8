#include "ui/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace orvane::ui {
namespace {

using orvane::testing::TempDir;
using orvane::testing::write_file;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// libzip is reached through a table that may be filled at the first call: the archive must hold
// every entry under its name, and the existing archive is never overwritten.
TEST(ZipArchive, WritesEveryEntryAndRefusesAnExistingArchive) {
  TempDir dir;
  write_file(dir.path() / "a.pdf", "%PDF-1.7 first");
  write_file(dir.path() / "b.pdf", std::string(5000, 'x'));
  const auto archive = dir.path() / "pages.zip";
  const auto written = zip_files({{"report_1.pdf", dir.path() / "a.pdf"},
                                  {"r\xC3\xA9sum\xC3\xA9_2.pdf", dir.path() / "b.pdf"}},
                                 archive);
  ASSERT_TRUE(written) << written.error();
  const auto bytes = std::optional<std::string>(orvane::testing::read_file(archive));
  ASSERT_GE(bytes->size(), 22u);
  EXPECT_EQ(bytes->substr(0, 4), std::string("PK\x03\x04", 4));
  // The end of central directory record: its signature and the number of entries.
  const std::size_t end = bytes->size() - 22;
  EXPECT_EQ(bytes->substr(end, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(little_endian(*bytes, end + 10, 2), 2u);
  EXPECT_NE(bytes->find("report_1.pdf"), std::string::npos);
  EXPECT_NE(bytes->find("r\xC3\xA9sum\xC3\xA9_2.pdf"), std::string::npos);

  EXPECT_FALSE(zip_files({{"c.pdf", dir.path() / "a.pdf"}}, archive));
  EXPECT_FALSE(zip_files({{"d.pdf", dir.path() / "missing.pdf"}}, dir.path() / "other.zip"));
}

}  // namespace
}  // namespace orvane::ui
