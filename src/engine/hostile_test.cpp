// Hostile inputs and hostile file systems: each operation ends in its record or a clear error,
// within its bounds, and leaves nothing behind. The files are in testdata/hostile, made by
// scripts/make-hostile-pdfs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "copy_test_support.h"
#include "engine/engine.h"
#include "engine/qpdf/output_check.h"
#include "testsupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::OpenedPdf;

fs::path hostile(const std::string& name) {
  return testing::testdata("hostile/" + name);
}

// One operation as the front ends run it, reduced to "ok" or its error text.
struct Operation {
  const char* name;
  std::function<std::string(const fs::path& input, const fs::path& out_dir)> run;
};

template <typename T>
std::string text_of(const Outcome<T>& outcome) {
  return outcome ? "ok" : outcome.error().message;
}

const std::vector<Operation>& every_operation() {
  static const std::vector<Operation> runs = {
      {"info", [](const fs::path& in, const fs::path&) { return text_of(inspect_pdf(in)); }},
      {"extract",
       [](const fs::path& in, const fs::path&) { return text_of(extract_pdf_text(in)); }},
      {"split",
       [](const fs::path& in, const fs::path& out) {
         return text_of(split_pdf(in, out / "pages", std::nullopt));
       }},
      {"merge",
       [](const fs::path& in, const fs::path& out) {
         return text_of(merge_pdfs({in, in}, out / "merged.pdf"));
       }},
      {"compress",
       [](const fs::path& in, const fs::path& out) {
         return text_of(compress_pdf(in, out / "compressed.pdf"));
       }},
      {"tables", [](const fs::path& in,
                    const fs::path&) { return text_of(extract_pdf_tables(in, std::nullopt)); }},
  };
  return runs;
}

const char* prefix_of(const std::string& operation) {
  if (operation == "info") return "Failed to parse PDF: ";
  if (operation == "extract" || operation == "tables") return "Failed to open PDF: ";
  if (operation == "split") return "Failed to load PDF: ";
  if (operation == "merge") return "Failed to open ";
  return "Failed to parse PDF: ";
}

// Every page count comes from walking the page tree, whatever /Count says, so that info,
// extract, split and merge agree.
TEST(HostileInputs, PageCountsComeFromThePageTree) {
  const struct {
    const char* file;
    std::uint64_t pages;
  } cases[] = {
      {"count-9999999999.pdf", 1},
      {"count-minus-1.pdf", 1},
      {"count-1410065407.pdf", 1},
      {"count-100000000.pdf", 1},
      {"count-inner-lies.pdf", 2},
      {"page-tree-cycle.pdf", 1},
      // Cross-reference sections that loop: the page tree appears once the table is rebuilt.
      {"append-xref-loop.pdf", 30},
      // The page's entry in the table is free: the tree reads empty until the table is rebuilt.
      {"page-listed-free.pdf", 1},
      // Cross-reference streams whose entry widths or counts no file needs (a field of 2^31 bytes,
      // 8,000,000 entries in a file of 700 bytes) are not read: the table is rebuilt instead.
      {"xref-wide-field.pdf", 1},
      {"xref-wide-field-behind-table.pdf", 1},
      {"xref-huge-size.pdf", 1},
      {"xref-huge-index.pdf", 1},
      {"xref-stream-sound.pdf", 1},
      // A /Count of 0 over a page; a catalog whose /Pages names the second page of a tree of two,
      // or a page without a parent.
      {"count-0.pdf", 1},
      {"pages-names-a-page.pdf", 2},
      {"pages-names-a-lone-page.pdf", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const testing::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const auto info = inspect_pdf(hostile(c.file));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto text = extract_pdf_text(hostile(c.file));
    const auto split = split_pdf(hostile(c.file), dir.path(), std::nullopt);
    const auto merged = merge_pdfs({hostile(c.file)}, dir.path() / "merged.pdf");
    ASSERT_TRUE(info && text && split && merged);
    EXPECT_EQ(info->total_pages, c.pages);
    EXPECT_EQ(text->total_pages, c.pages);
    EXPECT_EQ(split->generated_files.size(), c.pages);
    EXPECT_EQ(merged->total_pages, c.pages);
  }
}

// An input that readers repair gives outputs that need no repair: their trailers and
// cross-reference data are made from what was written, not copied from the input.
TEST(HostileInputs, OutputsOfARepairedInputOpenAsWritten) {
  const testing::TempDir dir;
  const fs::path input = hostile("trailer-no-size.pdf");
  ASSERT_TRUE(compress_pdf(input, dir / "compressed.pdf"));
  ASSERT_TRUE(merge_pdfs({input, input}, dir / "merged.pdf"));
  ASSERT_TRUE(rotate_pdf_pages(input, dir / "rotated.pdf", "1", 90));
  ASSERT_TRUE(reorder_pdf_pages(input, dir / "reordered.pdf", "1,1"));
  const auto split = split_pdf(input, dir / "pages", std::nullopt);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->generated_files.size(), 1u);
  const struct {
    fs::path file;
    std::uint64_t pages;
  } outputs[] = {{dir / "compressed.pdf", 1},
                 {dir / "merged.pdf", 2},
                 {dir / "rotated.pdf", 1},
                 {dir / "reordered.pdf", 2},
                 {fs::path(split->generated_files[0]), 1}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.file.string());
    EXPECT_NE(testing::read_file(output.file), testing::read_file(input)) << "rewritten";
    std::FILE* file = std::fopen(output.file.string().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const auto checked = qpdf::check_written_pdf(file, output.pages);
    std::fclose(file);
    EXPECT_TRUE(checked) << checked.error();
  }
}

// A stream whose /Length is negative is copied as it reads: its data, not that much memory.
TEST(HostileInputs, ANegativeStreamLengthIsCopiedByItsData) {
  const testing::TempDir dir;
  const fs::path input = hostile("length-negative.pdf");
  const auto merged = merge_pdfs({input, input}, dir / "merged.pdf");
  const auto split = split_pdf(input, dir / "pages", std::nullopt);
  ASSERT_TRUE(merged) << merged.error().message;
  ASSERT_TRUE(split) << split.error().message;
  for (const fs::path& output : {dir / "merged.pdf", fs::path(split->generated_files.at(0))}) {
    SCOPED_TRACE(output.string());
    const auto text = extract_pdf_text(output);
    ASSERT_TRUE(text);
    EXPECT_NE(text->text_preview.find("Hello"), std::string::npos) << text->text_preview;
  }
}

// A page tree without pages is an error, never a success with 0 pages.
TEST(HostileInputs, APageTreeWithoutPagesIsAnError) {
  for (const Operation& run : every_operation()) {
    if (run.name == std::string("compress")) continue;  // reports no pages
    SCOPED_TRACE(run.name);
    const testing::TempDir dir;
    const std::string error = run.run(hostile("page-tree-empty.pdf"), dir.path());
    EXPECT_TRUE(error.starts_with(prefix_of(run.name))) << error;
    EXPECT_NE(error.find("the page tree holds no pages"), std::string::npos) << error;
  }
}

// What no real document reaches ends the operation with an error that names the bound.
TEST(HostileInputs, BoundsEndWithAClearError) {
  const struct {
    const char* file;
    const char* operation;
    const char* error;
    const char* prefix = nullptr;  // when not the operation's opening failure
  } cases[] = {
      {"deep-page-tree.pdf", "info", "the page tree nests more than 256 levels deep"},
      {"deep-page-tree.pdf", "extract", "the page tree nests more than 256 levels deep"},
      {"deep-page-tree.pdf", "split", "the page tree nests more than 256 levels deep"},
      {"deep-page-tree.pdf", "merge", "the page tree nests more than 256 levels deep"},
      {"flate-bomb-contents.pdf", "extract", "the content of page 1 decodes to more than"},
      // The page that spends the document's budget when the pages are read in order, however many
      // workers read them and in whatever order they finish.
      {"flate-bomb-pages.pdf", "extract", "the content of page 6 decodes to more than"},
      // Text that no page holds: one string of 8,000,000 letters in the page's content (refused
      // before it is read), 2,000,000 in a form it draws, "Hello" drawn through forms 10^11 times.
      {"long-show.pdf", "extract", "page 1 shows more than 1000000 characters"},
      {"long-show.pdf", "tables", "page 1 shows more than 1000000 characters"},
      {"long-show-form.pdf", "extract", "page 1 shows more than 1000000 characters"},
      {"long-show-form.pdf", "tables", "page 1 shows more than 1000000 characters"},
      {"form-fan-out.pdf", "extract", "page 1 shows more than 1000000 characters"},
      {"form-fan-out.pdf", "tables", "page 1 shows more than 1000000 characters"},
      // Forms that draw nothing, 10^11 times on each of 12 pages: ten seconds of processor time
      // for the first page read, then the others are not.
      {"silent-fan-out.pdf", "tables", "takes more than 10 seconds to read"},
      // A page attribute 1,500 objects deep: its copy would need a stack that deep.
      {"deep-object-chain.pdf", "split", "objects nest more than 1000 levels deep",
       "Failed saving page 1: "},
      {"deep-object-chain.pdf", "merge", "objects nest more than 1000 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.operation);
    const testing::TempDir dir;
    for (const Operation& run : every_operation()) {
      if (run.name != std::string(c.operation)) continue;
      const std::string error = run.run(hostile(c.file), dir.path());
      EXPECT_TRUE(error.starts_with(c.prefix ? c.prefix : prefix_of(c.operation))) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// A program or a library that holds PDF snippets among its bytes (this program does) repairs
// into an empty document: every operation refuses it as not a PDF instead of reporting 0 pages.
TEST(HostileInputs, FilesWithoutAPdfHeaderAreNotPdfs) {
  const testing::TempDir dir;
  const fs::path program = dir.path() / "program.pdf";
  testing::write_file(program,
                      "\x7f"
                      "ELF" +
                          std::string(2000, '\0') +
                          "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                          "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                          "trailer\n<< /Root 1 0 R >>\n%PDF-1.7 %%EOF\n");
  for (const Operation& run : every_operation()) {
    SCOPED_TRACE(run.name);
    const std::string error = run.run(program, dir.path());
    EXPECT_TRUE(error.starts_with(prefix_of(run.name))) << error;
    EXPECT_NE(error.find("not a PDF file"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "merged.pdf"));
  EXPECT_FALSE(fs::exists(dir.path() / "compressed.pdf"));
}

// The table finder stops within a fraction of a second once its caller cancels, in the middle of
// a page too, and says it was cancelled.
TEST(HostileInputs, TablesStopWhenCancelled) {
  std::atomic<bool> cancel = false;
  RunOptions options;
  options.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto found = extract_pdf_tables(hostile("silent-fan-out.pdf"), std::nullopt, options);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, ErrorKind::cancelled);
}

// Every hostile file through every operation: a record or an error with the operation's
// beginning, and a failed operation leaves no file behind. (The bombs that extract refuses are
// copied and compressed: those decode each stream once, within their own bounds.)
TEST(HostileInputs, EveryOperationEndsInARecordOrAnError) {
  for (const auto& entry : fs::directory_iterator(testing::testdata("hostile"))) {
    const std::string file = entry.path().filename().string();
    if (file == "silent-fan-out.pdf") continue;  // ten seconds each: the bound test has it
    for (const Operation& run : every_operation()) {
      SCOPED_TRACE(file + " " + run.name);
      const testing::TempDir dir;
      const std::string result = run.run(entry.path(), dir.path());
      if (result == "ok") continue;
      // Split and compress may also fail as they write (compress keeps a catalog whose /Pages
      // names a lone page as it is, and its own check of the output refuses that).
      EXPECT_TRUE(result.starts_with(prefix_of(run.name)) ||
                  (run.name == std::string("split") && result.starts_with("Failed saving page ")) ||
                  (run.name == std::string("compress") &&
                   result.starts_with("Failed to save compressed PDF: ")))
          << result;
      for (const auto& left : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_TRUE(left.is_directory()) << left.path();
      }
    }
  }
}

// Devices, FIFOs and directories are refused before they are read: /dev/zero never ends and a
// FIFO without a writer blocks forever.
TEST(HostileInputs, InputsMustBeRegularFiles) {
  const testing::TempDir dir;
  const fs::path folder = dir.path() / "folder.pdf";
  fs::create_directory(folder);
  struct Case {
    fs::path input;
    const char* detail;
  };
  std::vector<Case> cases = {{folder, "Is a directory"}};
  if (testing::posix_files()) {
    const fs::path fifo = dir.path() / "fifo.pdf";
    ASSERT_TRUE(testing::make_fifo(fifo));
    cases.push_back({"/dev/zero", "not a regular file"});
    cases.push_back({fifo, "not a regular file"});
  }
  for (const auto& c : cases) {
    for (const Operation& run : every_operation()) {
      SCOPED_TRACE(c.input.string() + " " + run.name);
      const testing::TempDir out;
      const std::string error = run.run(c.input, out.path());
      // info and compress read the size first: a device has none.
      if (error.starts_with("Cannot read file metadata: ") ||
          error.starts_with("Cannot read file size: ")) {
        continue;
      }
      EXPECT_TRUE(error.starts_with(prefix_of(run.name))) << error;
      EXPECT_NE(error.find(c.detail), std::string::npos) << error;
    }
  }
}

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// Outputs: a target that is not a regular file is refused and stays as it was; a replaced file
// keeps its mode (a private file stays private), a new file gets the usual mode; no temporary
// file is left either way.
TEST(HostileOutputs, TargetsKeepTheirModeAndKind) {
  if (!testing::posix_files()) GTEST_SKIP() << "no FIFOs and no permission bits on Windows";
  const testing::TempDir dir;
  const fs::path input = testing::testdata("sample.pdf");
  const fs::path fifo = dir.path() / "fifo.pdf";
  ASSERT_TRUE(testing::make_fifo(fifo));
  for (const auto& error :
       {text_of(compress_pdf(input, fifo)), text_of(merge_pdfs({input}, fifo))}) {
    EXPECT_NE(error.find("it exists and is not a regular file"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));

  const fs::path secret = dir.path() / "secret.pdf";
  fs::copy_file(input, secret);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(compress_pdf(secret, secret));
  EXPECT_EQ(mode_of(secret), 0600u);
  ASSERT_TRUE(merge_pdfs({secret}, secret));
  EXPECT_EQ(mode_of(secret), 0600u);

  // A read-only target is refused, even where the directory would let it be replaced.
  const fs::path locked = dir.path() / "locked.pdf";
  testing::write_file(locked, "kept");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const auto& error :
       {text_of(compress_pdf(input, locked)), text_of(merge_pdfs({input}, locked))}) {
    EXPECT_NE(error.find("it is read-only"), std::string::npos) << error;
  }
  EXPECT_EQ(testing::read_file(locked), "kept");
  EXPECT_EQ(mode_of(locked), 0444u);

  const auto old_mask = ::umask(022);
  const auto fresh = merge_pdfs({input}, dir.path() / "fresh.pdf");
  const auto pages = split_pdf(input, dir.path() / "pages", std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(fresh && pages);
  EXPECT_EQ(mode_of(dir.path() / "fresh.pdf"), 0644u);
  EXPECT_EQ(mode_of(pages->generated_files.front()), 0644u);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo.pdf", "fresh.pdf", "locked.pdf", "pages",
                                             "secret.pdf"}));
}

// Names that are not UTF-8 keep their bytes in the names of the outputs made from them, so two
// such inputs never write over each other's pages.
TEST(HostileOutputs, StemsThatAreNotUtf8KeepTheirBytes) {
  const testing::TempDir dir;
  const fs::path first = dir.path() / "scan\xFF.pdf";
  const fs::path second = dir.path() / "scan\xFE.pdf";
  fs::copy_file(testing::testdata("sample.pdf"), first);
  fs::copy_file(testing::testdata("sample.pdf"), second);
  ASSERT_TRUE(split_pdf(first, dir.path() / "out", "1"));
  ASSERT_TRUE(split_pdf(second, dir.path() / "out", "1"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "scan\xFF_page_001.pdf"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "scan\xFE_page_001.pdf"));
  EXPECT_EQ(file_stem_path("dir/a\xFF.b.pdf", "doc"), fs::path("a\xFF.b"));
}

// A widget belongs to the page its /P names, or else to the first page that lists it: a one-page
// file carries neither the widgets of other pages nor, in its fields, their kids.
TEST(HostileOutputs, SplitKeepsOnlyThePagesOwnWidgets) {
  const testing::TempDir dir;
  const auto split = split_pdf(hostile("widget-elsewhere.pdf"), dir.path(), std::nullopt);
  ASSERT_TRUE(split) << split.error().message;
  ASSERT_EQ(split->generated_files.size(), 2u);
  for (const std::string& file : split->generated_files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(testing::qpdf_check(file));
    const OpenedPdf pdf(file);
    fz_context* ctx = pdf.ctx();
    pdf_obj* annots = pdf_dict_get(ctx, pdf.page_object(1), PDF_NAME(Annots));
    ASSERT_EQ(pdf_array_len(ctx, annots), 1);
    pdf_obj* fields = pdf.at("Root/AcroForm/Fields");
    ASSERT_EQ(pdf_array_len(ctx, fields), 1);
    pdf_obj* field = pdf_array_get(ctx, fields, 0);
    EXPECT_STREQ(pdf_dict_get_text_string(ctx, field, PDF_NAME(T)), "shared");
    pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    ASSERT_EQ(pdf_array_len(ctx, kids), 1);
    EXPECT_EQ(pdf_objcmp(ctx, pdf_array_get(ctx, kids, 0), pdf_array_get(ctx, annots, 0)), 0);
    EXPECT_EQ(pdf_objcmp(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, kids, 0), PDF_NAME(P)),
                         pdf.page_object(1)),
              0);
  }
}

}  // namespace
}  // namespace orvane
