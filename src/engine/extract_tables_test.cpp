#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The references rely on list order: 1 is the catalog, 2 the page tree, 3 the page, 4 the font and
// 5 the content stream, so a new object belongs at the end. /Length counts the content alone,
// without the line break before endstream.
std::string one_page_pdf(const std::string& content) {
  return testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R "
       ">> >> /Contents 5 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// One row of one expected table. Several cases may name the same file, each extracting it afresh
// to compare another row. The index counts from zero and includes the header, so index 7 of 8 rows
// is the last one.
struct FixtureCase {
  const char* file;
  std::uint64_t first_page, last_page;
  std::size_t rows;
  std::size_t index;  // a row to compare whole
  std::vector<std::string> row;
};

// Statements and invoices whose cells are known (bench/tables/make_fixtures.py writes them):
// amounts exactly as printed, cells wrapped over lines, blank cells, totals rows, a table that
// continues on the next page under a repeated header.
TEST(ExtractTables, FindsTheCellsAsPrinted) {
  const std::vector<FixtureCase> cases = {
      {"statement-ruled.pdf",
       1,
       1,
       8,
       2,
       {"04 Jan", "300919", "Direct debit NETFLIX.COM monthly rent for flat 4B Riverside Court",
        "£233.95", "", "£7,570.60"}},
      {"statement-ruled.pdf", 1, 1, 8, 7, {"", "", "Totals", "£233.95", "£7,870.16", ""}},
      {"statement-two-pages.pdf",
       1,
       2,
       46,
       1,
       {"03 Sep", "Transfer from WAITROSE 881", "1,619.73 CR", "", "659.55 CR"}},
      {"statement-two-pages.pdf",
       1,
       2,
       46,
       44,
       {"20 Oct",
        "Standing order to J SMITH reference INV 2024 0331 for services rendered in March", "",
        "1,908.39 CR", "10,629.62 DR"}},
      {"invoice-unruled.pdf", 1, 1, 9, 1, {"Training session", "14", "103,78", "20%", "1.452,92"}},
      {"invoice-unruled.pdf", 1, 1, 9, 8, {"", "", "", "Total due", "59.336,82"}},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.index));
    const auto result =
        extract_pdf_tables(testing::testdata(std::string("tables/") + c.file), std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->tables.size(), 1u);
    const Table& table = result->tables.front();
    EXPECT_EQ(table.first_page, c.first_page);
    EXPECT_EQ(table.last_page, c.last_page);
    ASSERT_EQ(table.rows.size(), c.rows);
    EXPECT_EQ(table.rows[c.index], c.row);
    // The header once, even where the page repeats it.
    EXPECT_EQ(std::count(table.rows.begin(), table.rows.end(), table.rows.front()), 1);
  }
}

TEST(ExtractTables, LeavesProseAlone) {
  const auto result =
      extract_pdf_tables(testing::testdata("tables/prose-two-columns.pdf"), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->total_pages, 1u);
  EXPECT_TRUE(result->tables.empty());
}

TEST(ExtractTables, ChosenPagesOnly) {
  const auto file = testing::testdata("tables/statement-two-pages.pdf");
  const auto second = extract_pdf_tables(file, std::string("2"));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->pages_scanned, 1u);
  ASSERT_EQ(second->tables.size(), 1u);
  EXPECT_EQ(second->tables[0].first_page, 2u);
  EXPECT_EQ(second->tables[0].rows[0],
            (std::vector<std::string>{"Date", "Description", "Paid out", "Paid in", "Balance"}));
  const auto none = extract_pdf_tables(file, std::string("7-9"));
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_EQ(none->pages_scanned, 0u);
  EXPECT_TRUE(none->tables.empty());
}

// A grid drawn with thin filled rectangles (not stroked lines), one cell spanning two columns.
TEST(ExtractTables, GridOfFilledRectangles) {
  std::string content;
  for (const int y : {700, 680, 660}) content += "50 " + std::to_string(y) + " 300 0.6 re f\n";
  for (const int x : {50, 150, 250, 350}) content += std::to_string(x) + " 660 0.6 40.6 re f\n";
  content = "0 0 0 rg\n" + content;
  // The lower row's middle border stops halfway: its first two cells are one.
  content.replace(content.find("150 660 0.6 40.6 re f"), 21, "150 680 0.6 20.6 re f");
  content +=
      "BT /F1 10 Tf 55 686 Td (Item) Tj 100 0 Td (Qty) Tj 100 0 Td (Price) Tj ET\n"
      "BT /F1 10 Tf 55 666 Td (Desk lamp, large) Tj 200 0 Td (\\(12.50\\)) Tj ET\n";
  testing::TempDir dir;
  const auto pdf = dir.path() / "grid.pdf";
  testing::write_file(pdf, one_page_pdf(content));
  const auto result = extract_pdf_tables(pdf, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->tables.size(), 1u);
  EXPECT_EQ(result->tables[0].rows,
            (Rows{{"Item", "Qty", "Price"}, {"Desk lamp, large", "", "(12.50)"}}));
  EXPECT_EQ(table_csv(result->tables[0]), "Item,Qty,Price\r\n\"Desk lamp, large\",,(12.50)\r\n");
}

TEST(ExtractTables, UnreadableFileIsAnError) {
  const auto result = extract_pdf_tables(testing::testdata("no-such-file.pdf"), std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Failed to open PDF: ")) << result.error().message;
}

// Real documents: nothing breaks, and manuals of running prose give no table.
TEST(ExtractTables, CorpusProseHasNoTables) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const char* name : {"libreoffice/handbook-en-network-services.pdf",
                           "py-pdf-sample-files/002-trivial-libre-office-writer/"
                           "002-trivial-libre-office-writer.pdf",
                           "pdfjs-tests/issue17069.pdf"}) {
    SCOPED_TRACE(name);
    const auto result = extract_pdf_tables(*corpus / name, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->tables.empty());
  }
}

TEST(TableFiles, NamesSortInDocumentOrder) {
  struct Case {
    std::uint64_t total_pages;
    std::vector<std::uint64_t> first_pages;
    std::vector<std::string> names;
  };
  // The page number has at least three digits and widens with the document's page count, not the
  // table's own page: page 12 of 1200 gives p0012. Table numbers restart on each page, and their
  // zero padding keeps t10 after t09 when names are sorted as text.
  const std::vector<Case> cases = {
      {9, {1, 1, 4}, {"s_p001_t01.csv", "s_p001_t02.csv", "s_p004_t01.csv"}},
      {1200, {12}, {"s_p0012_t01.csv"}},
      {2,
       {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       {"s_p002_t01.csv", "s_p002_t02.csv", "s_p002_t03.csv", "s_p002_t04.csv", "s_p002_t05.csv",
        "s_p002_t06.csv", "s_p002_t07.csv", "s_p002_t08.csv", "s_p002_t09.csv", "s_p002_t10.csv",
        "s_p002_t11.csv", "s_p002_t12.csv"}},
  };
  for (const Case& c : cases) {
    TablesResult result;
    result.total_pages = c.total_pages;
    for (const std::uint64_t page : c.first_pages) result.tables.push_back({page, page, {}});
    EXPECT_EQ(table_file_names(result, "s"), c.names);
  }
}

TEST(TableFiles, CsvQuotesWhatNeedsIt) {
  // A comma, quote, line break or leading space each calls for quoting, and inner quotes are
  // doubled. The amount is quoted for its comma. The empty last cell writes nothing, leaving a
  // comma right before the line ending.
  const Table table{1, 1, {{"a", "b,c", "say \"hi\"", "two\nlines", " pad", "£1,234.56", ""}}};
  EXPECT_EQ(table_csv(table),
            "a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\",\" pad\",\"£1,234.56\",\r\n");
}

TEST(TableFiles, SavesOneFilePerTable) {
  testing::TempDir dir;
  TablesResult result;
  result.total_pages = 3;
  result.tables = {{1, 2, {{"x", "y"}, {"1", "2"}}}, {3, 3, {{"z"}}}};
  const auto out = dir.path() / "out";
  const auto written = save_tables_csv(result, out, "bank");
  ASSERT_TRUE(written.has_value()) << written.error().message;
  ASSERT_EQ(written->size(), 2u);
  EXPECT_EQ(testing::read_file(out / "bank_p001_t01.csv"), "x,y\r\n1,2\r\n");
  EXPECT_TRUE(std::filesystem::exists(out / "bank_p003_t01.csv"));
}

}  // namespace
}  // namespace orvane
