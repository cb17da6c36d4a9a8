// What the merge tests share: a folder of their own, files written into it, the text of each page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "copy_test_support.h"

namespace orvane {

class MergeFixture : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return dir / name;
  }
  std::vector<std::string> texts(const std::filesystem::path& pdf) {
    std::vector<std::string> out;
    for (int page = 1; page <= testing::page_count(pdf); ++page)
      out.push_back(testing::page_text(pdf, page));
    return out;
  }
  testing::TempDir dir;
};

}  // namespace orvane
