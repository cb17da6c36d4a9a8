#include "engine/objstm/xref_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

std::string check(const std::string& bytes, std::uint64_t pages) {
  const testing::TempDir dir;
  testing::write_file(dir / "out.pdf", bytes);
  std::FILE* file = std::fopen((dir / "out.pdf").string().c_str(), "r+b");
  if (file == nullptr) return "cannot open";
  const auto checked = check_own_pdf(file, pages);
  std::fclose(file);
  return checked ? "ok" : checked.error();
}

void put_field(std::string& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 255);
}

// The catalog (1) and an empty page tree (2) in object stream 3, listed under `header`, and a
// cross-reference stream (4) without a filter that puts object 2 at `index_of_tree`.
std::string packed_pdf(const std::string& header, int index_of_tree) {
  const std::string objects = "<</Type/Catalog/Pages 2 0 R>>\n<</Type/Pages/Kids[]/Count 0>>";
  const std::string data = header + objects;
  std::string pdf = "%PDF-1.7\n";
  const std::size_t stream_at = pdf.size();
  pdf += "3 0 obj\n<</Type/ObjStm/N 2/First " + std::to_string(header.size()) + "/Length " +
         std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream\nendobj\n";
  const std::size_t xref_at = pdf.size();
  std::string rows;
  const auto row = [&rows](int type, std::uint64_t field1, std::uint64_t field2) {
    rows += static_cast<char>(type);
    put_field(rows, field1, 2);
    put_field(rows, field2, 1);
  };
  row(0, 0, 255);
  row(2, 3, 0);
  row(2, 3, static_cast<std::uint64_t>(index_of_tree));
  row(1, stream_at, 0);
  row(1, xref_at, 0);
  pdf += "4 0 obj\n<</Type/XRef/Size 5/W[1 2 1]/Root 1 0 R/Length " + std::to_string(rows.size()) +
         ">>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) +
         "\n%%EOF\n";
  return pdf;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What a strict reader would refuse or have to repair, or a page count other than the one meant,
// fails the check; what this engine's writers make passes it.
TEST(OwnOutputCheck, AcceptsOnlyWhatReadsAsWrittenWithItsPages) {
  const testing::TempDir dir;
  const std::string table = testing::text_pdf({"one", "two"});
  std::string no_size = table;
  no_size.erase(no_size.find("/Size "),
                no_size.find('/', no_size.find("/Size ") + 1) - no_size.find("/Size "));
  std::string moved_table = table;
  moved_table.insert(moved_table.find("xref\n"), "\n\n\n");
  // The second object's entry one byte off.
  std::string entry_off = table;
  const std::size_t second = entry_off.find(" 00000 n", entry_off.find("xref\n") + 30) - 1;
  entry_off[second] = static_cast<char>(entry_off[second] + 1);

  ASSERT_TRUE(merge_pdfs({testing::testdata("sample.pdf"), testing::testdata("sample.pdf")},
                         dir / "merged.pdf"));
  const std::string merged = testing::read_file(dir / "merged.pdf");
  const std::string packed = packed_pdf("1 0 2 30 ", 1);

  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pages;
    std::string expected;  // "ok", or what follows "the output failed its own check: "
  } cases[] = {
      {"table as written", table, 2, "ok"},
      {"another page count", table, 3, "it holds 2 pages instead of 3"},
      {"no /Size", no_size, 2, "its trailer has no /Size"},
      {"/Size beyond the table", replaced(table, "/Size ", "/Size 1"), 2, "its /Size is "},
      {"table not where startxref says", moved_table, 2,
       "its cross-reference data is not where startxref says"},
      {"an entry one byte off", entry_off, 2, "object 1 is not where"},
      {"cut short", table.substr(0, table.size() / 2), 2, "it has no startxref at its end"},
      {"merged as written", merged, 4, "ok"},
      {"merged, another page count", merged, 2, "it holds 4 pages instead of 2"},
      {"merged, cut short", merged.substr(0, merged.size() - 40), 4,
       "it has no startxref at its end"},
      {"merged, stream cut",
       merged.substr(0, merged.rfind("endstream") - 10) + merged.substr(merged.rfind("endstream")),
       4, "its cross-reference stream is damaged"},
      {"object stream as written", packed, 0, "ok"},
      {"object stream listing another index", packed_pdf("1 0 2 30 ", 0), 0,
       "object stream 3 does not hold"},
      {"object stream listing another number", packed_pdf("1 0 5 30 ", 1), 0,
       "object stream 3 does not hold"},
      {"catalog without a page tree", replaced(packed, "/Pages 2 0 R", "/Pagez 2 0 R"), 0,
       "it has no page tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = check(c.bytes, c.pages);
    if (c.expected == "ok") {
      EXPECT_EQ(got, "ok");
    } else {
      EXPECT_TRUE(got.starts_with(std::string(k_failed_check) + c.expected)) << got;
    }
  }
}

}  // namespace
}  // namespace orvane
