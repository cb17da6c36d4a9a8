// Fuzz target: the table finder on any page content. The bytes are the content stream of a
// one-page document whose resources hold two fonts (F1 proportional, F2 monospaced) and a form
// that draws the page's content again (Fx); every table found must have rows of its own width.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "engine/engine.h"

namespace {

const std::filesystem::path& work_file() {
  static const std::filesystem::path file = [] {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    return base / ("orvane-tables-fuzz-" + std::to_string(::getpid()) + ".pdf");
  }();
  return file;
}

std::string page_pdf(const std::string& content) {
  std::string pdf = "%PDF-1.7\n";
  std::size_t offsets[8] = {};
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
         "<< /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /Fx 7 0 R >> >> >>");
  object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "\nendstream");
  object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  // The page's content again as a form: a form that draws itself is a loop the finder must stop.
  object(7,
         "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
         "/F2 6 0 R >> /XObject << /Fx 7 0 R >> >> /Length " +
             std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 8\n0000000000 65535 f \n";
  for (int i = 1; i < 8; ++i) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[i]);
    pdf += row;
  }
  pdf += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::FILE* file = std::fopen(work_file().c_str(), "wb");
    if (file == nullptr) return 0;
    const std::string pdf = page_pdf(std::string(reinterpret_cast<const char*>(data), size));
    const bool written = std::fwrite(pdf.data(), 1, pdf.size(), file) == pdf.size();
    if (std::fclose(file) != 0 || !written) return 0;
  }
  const auto found = orvane::extract_pdf_tables(work_file(), std::nullopt);
  if (!found) return 0;
  for (const auto& table : found->tables) {
    for (const auto& row : table.rows) {
      if (row.size() != table.rows.front().size()) {
        std::fprintf(stderr, "a table with rows of %zu and %zu cells\n", table.rows.front().size(),
                     row.size());
        std::abort();
      }
    }
  }
  return 0;
}
