/*
 * Runs qpdf and poppler's command-line tools on a PDF and turns their output into values that
 * tests can compare, and builds small PDFs from hand-written objects. Each builder passes
 * build_pdf a list of object bodies in which the nth body is object n, so a reference such as "4 0
 * R" means the fourth entry. Inserting or moving a body therefore means renumbering the references
 * to those after it. The page contents are short distinct texts, which let page_text tell which
 * page ended up where.
 */
#include "copy_test_support.h"

namespace orvane::testing {

bool qpdf_check(const std::filesystem::path& pdf) {
  // qpdf exits with a non-zero status for warnings as well as errors, so a file it merely had to
  // repair fails too.
  const ProcessResult result = run_process({"/usr/bin/qpdf", "--check", host_path(pdf)});
  return result.status == 0 &&
         result.out.find("No syntax or stream encoding errors") != std::string::npos;
}

int page_count(const std::filesystem::path& pdf) {
  const ProcessResult result = run_process({"/usr/bin/qpdf", "--show-npages", host_path(pdf)});
  // stoi stops at the line feed after the number. A failed run gives -1, which no real page count
  // can equal.
  return result.status == 0 ? std::stoi(result.out) : -1;
}

std::string page_text(const std::filesystem::path& pdf, int page) {
  const std::string n = std::to_string(page);
  // The page is both first and last of the range, and "-" sends the text to standard output.
  // Trimming works from the end, where pdftotext puts a form feed after each page. The cast keeps
  // UTF-8 bytes from 0x80 up from counting as negative, and so as white space, where char is
  // signed.
  std::string text = run_process({"/usr/bin/pdftotext", "-f", n, "-l", n, host_path(pdf), "-"}).out;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  if (!text.empty() && text.back() == '\f') text.pop_back();
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

std::string render_page(const std::filesystem::path& pdf, int page, int dpi) {
  const TempDir dir;
  const std::string n = std::to_string(page);
  // With -singlefile the tool adds only ".ppm" to the given name, without a page number, so the
  // result is always page.ppm. It is read before `dir` goes out of scope.
  const ProcessResult result =
      run_process({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile",
                   host_path(pdf), host_path(dir / "page")});
  if (result.status != 0) return "pdftoppm failed: " + result.err;
  return read_file(dir / "page.ppm");
}

// Walks siblings in a loop and children by recursion, so each item comes before its children.
// MuPDF counts pages from 0 and uses -1 for no page, which gives 1 and 0 here. navigation_pdf
// yields {0, "Intro", 2}, {0, "Third", 3}, {1, "Child", 1}.
void flatten_outline(fz_outline* item, int depth, std::vector<Bookmark>& out) {
  for (; item != nullptr; item = item->next) {
    out.push_back({depth, item->title ? item->title : "", item->page.page + 1});
    flatten_outline(item->down, depth + 1, out);
  }
}

std::string text_stream(const std::string& text, const std::string& font) {
  // /Length counts these bytes alone, not the line feed before endstream: "One" in F1 gives 34.
  // The text goes into a PDF string unescaped, so it must not contain unbalanced parentheses or
  // backslashes.
  const std::string content = "BT /" + font + " 24 Tf 30 100 Td (" + text + ") Tj ET";
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string inherited_pdf(const std::string& version) {
  // Node 3 holds objects 5 and 8, and object 6 hangs directly from the root node, so the pages
  // read One, Two, Three although their objects are numbered 5, 8, 6. The first two take the crop
  // box from node 3 and the rotation of 90 from node 2; the third has no crop box and sets its
  // rotation to 0.
  return build_pdf(
      {
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 200] /Rotate 90 "
          "/Resources << /Font << /F1 4 0 R >> >> >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 8 0 R] /Count 2 /CropBox [0 0 250 200] >>",
          k_helvetica,
          "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
          "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Rotate 0 >>",
          text_stream("One"),
          "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>",
          text_stream("Three"),
          text_stream("Two"),
          "<< /Title (Inherited) /Producer (hand) >>",
      },
      "/Info 11 0 R", version);
}

std::string navigation_pdf() {
  const std::string page =
      "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
      "/Resources << /Font << /F1 6 0 R >> >> ";
  // Objects 10 and 15 are the links of page one, and 13, 14 and 16 the bookmarks. "third" is
  // resolved through the names in object 11, so the link and the bookmark using it depend on that
  // object surviving a copy.
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 12 0 R /Names << /Dests 11 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< " + page + "/Contents 7 0 R /Annots [10 0 R 15 0 R] >>",
      "<< " + page + "/Contents 8 0 R >>",
      "<< " + page + "/Contents 9 0 R >>",
      k_helvetica,
      text_stream("N1"),
      text_stream("N2"),
      text_stream("N3"),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 100 50] /Border [0 0 0] /Dest [4 0 R /Fit] >>",
      "<< /Names [(third) [5 0 R /XYZ 0 200 0]] >>",
      "<< /Type /Outlines /First 13 0 R /Last 14 0 R /Count 3 >>",
      "<< /Title (Intro) /Parent 12 0 R /Next 14 0 R /Dest [4 0 R /Fit] >>",
      "<< /Title (Third) /Parent 12 0 R /Prev 13 0 R /A << /S /GoTo /D (third) >> "
      "/First 16 0 R /Last 16 0 R /Count 1 >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 50 100 100] /Border [0 0 0] "
      "/A << /S /GoTo /D (third) >> >>",
      "<< /Title (Child) /Parent 14 0 R /Dest [3 0 R /Fit] >>",
  });
}

std::string named_dests_pdf() {
  const std::string page =
      "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
      "/Resources << /Font << /F1 9 0 R >> >> ";
  const std::string link = "/Type /Annot /Subtype /Link /Border [0 0 0] ";
  // The three names cover three ways to store a destination: a reference to a dictionary (alpha),
  // a plain array (beta) and a dictionary in place (gamma). The names are sorted and each leaf's
  // /Limits gives its first and last, which readers rely on to find the right leaf.
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 10 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< " + page + "/Contents 6 0 R /Annots [13 0 R 14 0 R 15 0 R] >>",
      "<< " + page + "/Contents 7 0 R >>",
      "<< " + page + "/Contents 8 0 R >>",
      text_stream("D1"),
      text_stream("D2"),
      text_stream("D3"),
      k_helvetica,
      "<< /Kids [11 0 R 12 0 R] >>",
      "<< /Limits [(alpha) (beta)] /Names [(alpha) 16 0 R (beta) [4 0 R /Fit]] >>",
      "<< /Limits [(gamma) (gamma)] /Names [(gamma) << /D [5 0 R /Fit] >>] >>",
      "<< " + link + "/Rect [0 0 100 50] /Dest (gamma) >>",
      "<< " + link + "/Rect [0 50 100 100] /A << /S /GoTo /D (alpha) >> >>",
      "<< " + link + "/Rect [0 100 100 150] /A << /S /GoTo /D (beta) >> >>",
      "<< /D [3 0 R /XYZ 0 200 0] >>",
  });
}

std::string form_pdf() {
  // Object 5 is field and widget in one and is reached from both /Fields and the page's /Annots,
  // so a copy has to keep the two pointing at the same object. It has no appearance stream; a
  // viewer must draw "hello" from /DA, whose font /Helv is found through /DR.
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) "
      "/DR << /Font << /Helv 6 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [5 0 R] "
      "/Resources << /Font << /F1 6 0 R >> >> >>",
      text_stream("Form"),
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (hello) /Rect [30 30 200 60] "
      "/P 3 0 R /F 4 >>",
      k_helvetica,
  });
}

}  // namespace orvane::testing
