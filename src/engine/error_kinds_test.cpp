#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::TempDir;

// Every operation that opens a PDF, run on `file`; the kind of its error, or none on success.
struct Operation {
  const char* name;
  std::function<std::optional<ErrorKind>(const std::filesystem::path& file,
                                         const std::filesystem::path& out,
                                         const RunOptions& options)>
      run;
};

template <typename T>
std::optional<ErrorKind> kind_of(const Outcome<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error().kind;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"inspect", [](const auto& file, const auto&,
                     const auto& options) { return kind_of(inspect_pdf(file, options)); }},
      {"merge",
       [](const auto& file, const auto& out, const auto& options) {
         return kind_of(merge_pdfs({file}, out / "merged.pdf", options));
       }},
      {"split",
       [](const auto& file, const auto& out, const auto& options) {
         return kind_of(split_pdf(file, out / "pages", std::nullopt, options));
       }},
      {"compress",
       [](const auto& file, const auto& out, const auto& options) {
         return kind_of(compress_pdf(file, out / "compressed.pdf", options));
       }},
      {"extract", [](const auto& file, const auto&,
                     const auto& options) { return kind_of(extract_pdf_text(file, options)); }},
      {"document text",
       [](const auto& file, const auto&, const auto& options) {
         return kind_of(extract_document_text(file, std::nullopt, options));
       }},
      {"tables",
       [](const auto& file, const auto&, const auto& options) {
         return kind_of(extract_pdf_tables(file, std::nullopt, options));
       }},
  };
  return all;
}

TEST(ErrorKinds, EachOperationSaysWhatKindOfFaultStoppedIt) {
  const TempDir dir;
  const auto locked = testing::testdata("locked-3-pages.pdf");
  const auto junk = dir / "junk.pdf";
  testing::write_file(junk, "this is not a PDF file at all\n");
  const auto empty = dir / "empty.pdf";
  testing::write_file(empty, "");
  const auto damaged = dir / "damaged.pdf";
  testing::write_file(damaged, "%PDF-1.7\nnothing but this line\n");
  std::filesystem::create_directory(dir / "folder.pdf");
  RunOptions wrong;
  wrong.password = "guess";

  struct Case {
    const char* name;
    std::filesystem::path file;
    RunOptions options;
    ErrorKind kind;
    const char* succeeds = nullptr;  // the one operation that reads the file all the same
  };
  const std::vector<Case> cases = {
      {"missing file", dir / "missing.pdf", {}, ErrorKind::not_found},
      {"a directory", dir / "folder.pdf", {}, ErrorKind::not_found},
      {"not a PDF", junk, {}, ErrorKind::not_pdf},
      {"empty file", empty, {}, ErrorKind::not_pdf},
      {"damaged beyond repair", damaged, {}, ErrorKind::damaged},
      // inspect reads what an encrypted file shows without its password.
      {"needs a password", locked, {}, ErrorKind::needs_password, "inspect"},
      {"wrong password", locked, wrong, ErrorKind::wrong_password},
  };
  for (const Case& c : cases) {
    for (const Operation& operation : operations()) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation.name);
      const TempDir out;
      const auto kind = operation.run(c.file, out.path(), c.options);
      if (c.succeeds != nullptr && std::string(c.succeeds) == operation.name) {
        EXPECT_FALSE(kind.has_value());
      } else {
        EXPECT_EQ(kind, std::optional(c.kind));
      }
    }
  }
}

TEST(ErrorKinds, BoundsBrokenAreLimits) {
  const struct {
    const char* file;
    std::vector<std::string> operations;
  } cases[] = {
      {"deep-page-tree.pdf", {"inspect", "merge", "split", "extract", "tables"}},
      {"flate-bomb-contents.pdf", {"extract"}},
      {"deep-object-chain.pdf", {"merge", "split"}},
  };
  for (const auto& c : cases) {
    for (const Operation& operation : operations()) {
      if (std::find(c.operations.begin(), c.operations.end(), operation.name) ==
          c.operations.end()) {
        continue;
      }
      SCOPED_TRACE(std::string(c.file) + ", " + operation.name);
      const TempDir out;
      EXPECT_EQ(operation.run(testing::testdata("hostile/" + std::string(c.file)), out.path(), {}),
                std::optional(ErrorKind::limit));
    }
  }
}

TEST(ErrorKinds, OutputsThatCannotBeWrittenAreInputOutputErrors) {
  const TempDir dir;
  const auto input = dir / "in.pdf";
  testing::write_file(input, testing::text_pdf({"One", "Two"}));
  const auto nowhere = dir / "no" / "such" / "dir";
  testing::write_file(dir / "file", "a file where a directory is wanted");
  EXPECT_EQ(merge_pdfs({input}, nowhere / "m.pdf").error().kind, ErrorKind::io);
  EXPECT_EQ(compress_pdf(input, nowhere / "c.pdf").error().kind, ErrorKind::io);
  EXPECT_EQ(split_pdf(input, dir / "file" / "pages", std::nullopt).error().kind, ErrorKind::io);
  EXPECT_EQ(save_text("text", nowhere / "t.txt").error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace orvane
