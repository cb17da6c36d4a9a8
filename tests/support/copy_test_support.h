// Checks shared by the merge and split tests: independent tools (qpdf, poppler) for validity,
// text and pixels, and MuPDF for the structures those tools do not show (bookmarks, links,
// fields, resources).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mupdf_support.h"
#include "testsupport.h"

namespace orvane::testing {

// `qpdf --check` finds no error.
inline bool qpdf_check(const std::filesystem::path& pdf) {
  const ProcessResult result = run_process({"/usr/bin/qpdf", "--check", pdf.string()});
  return result.status == 0 &&
         result.out.find("No syntax or stream encoding errors") != std::string::npos;
}

inline int page_count(const std::filesystem::path& pdf) {
  const ProcessResult result = run_process({"/usr/bin/qpdf", "--show-npages", pdf.string()});
  return result.status == 0 ? std::stoi(result.out) : -1;
}

// The text of page `page` (from 1), white space trimmed.
inline std::string page_text(const std::filesystem::path& pdf, int page) {
  const std::string n = std::to_string(page);
  std::string text =
      run_process({"/usr/bin/pdftotext", "-f", n, "-l", n, pdf.string(), "-"}).out;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  if (!text.empty() && text.back() == '\f') text.pop_back();
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

// Page `page` (from 1) rendered by poppler as PPM bytes.
inline std::string render_page(const std::filesystem::path& pdf, int page, int dpi = 36) {
  const TempDir dir;
  const std::string n = std::to_string(page);
  const ProcessResult result =
      run_process({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile",
                   pdf.string(), (dir / "page").string()});
  if (result.status != 0) return "pdftoppm failed: " + result.err;
  return read_file(dir / "page.ppm");
}

// One bookmark: its depth (0 for top level), its title and the page it opens (from 1; 0: none).
struct Bookmark {
  int depth = 0;
  std::string title;
  int page = 0;
  bool operator==(const Bookmark&) const = default;
};

inline void flatten_outline(fz_outline* item, int depth, std::vector<Bookmark>& out) {
  for (; item != nullptr; item = item->next) {
    out.push_back({depth, item->title ? item->title : "", item->page.page + 1});
    flatten_outline(item->down, depth + 1, out);
  }
}

// The document seen through MuPDF's document interface.
class OpenedPdf {
 public:
  explicit OpenedPdf(const std::filesystem::path& pdf) : ctx_(*mupdf::new_context()) {
    const std::string name = pdf.string();
    const char* c_name = name.c_str();
    fz_try(ctx_.get()) { doc_ = &pdf_open_document(ctx_.get(), c_name)->super; }
    fz_catch(ctx_.get()) { doc_ = nullptr; }
  }
  ~OpenedPdf() { fz_drop_document(ctx_.get(), doc_); }
  OpenedPdf(const OpenedPdf&) = delete;
  OpenedPdf& operator=(const OpenedPdf&) = delete;

  [[nodiscard]] bool ok() const { return doc_ != nullptr; }
  [[nodiscard]] fz_context* ctx() const { return ctx_.get(); }
  [[nodiscard]] pdf_document* pdf() const { return pdf_specifics(ctx_.get(), doc_); }

  [[nodiscard]] std::vector<Bookmark> bookmarks() const {
    std::vector<Bookmark> out;
    fz_outline* volatile outline = nullptr;
    fz_try(ctx_.get()) { outline = fz_load_outline(ctx_.get(), doc_); }
    fz_catch(ctx_.get()) { return {{-1, "outline failed", 0}}; }
    flatten_outline(outline, 0, out);
    fz_drop_outline(ctx_.get(), outline);
    return out;
  }

  // The pages (from 1) that the links of page `page` open, in the page's order; 0 for a link
  // that goes nowhere in this document.
  [[nodiscard]] std::vector<int> link_targets(int page) const {
    std::vector<int> out;
    fz_page* volatile loaded = nullptr;
    fz_link* volatile links = nullptr;
    fz_try(ctx_.get()) {
      loaded = fz_load_page(ctx_.get(), doc_, page - 1);
      links = fz_load_links(ctx_.get(), loaded);
    }
    fz_catch(ctx_.get()) { return {-1}; }
    for (fz_link* link = links; link != nullptr; link = link->next) {
      float x = 0;
      float y = 0;
      const fz_location at = fz_resolve_link(ctx_.get(), doc_, link->uri, &x, &y);
      out.push_back(at.page + 1);
    }
    fz_drop_link(ctx_.get(), links);
    fz_drop_page(ctx_.get(), loaded);
    return out;
  }

  // The object at a /-separated path from the trailer ("Root/AcroForm/Fields").
  [[nodiscard]] pdf_obj* at(const char* path) const {
    return pdf_dict_getp(ctx_.get(), pdf_trailer(ctx_.get(), pdf()), path);
  }
  [[nodiscard]] pdf_obj* page_object(int page) const {
    return pdf_lookup_page_obj(ctx_.get(), pdf(), page - 1);
  }
  // The keys of a dictionary, in its order.
  [[nodiscard]] std::vector<std::string> keys(pdf_obj* dict) const {
    std::vector<std::string> out;
    for (int i = 0; i < pdf_dict_len(ctx_.get(), dict); ++i)
      out.emplace_back(pdf_to_name(ctx_.get(), pdf_dict_get_key(ctx_.get(), dict, i)));
    return out;
  }

 private:
  mupdf::Context ctx_;
  fz_document* doc_ = nullptr;
};

// A content stream object body showing `text` in font /F1 at 24 pt.
inline std::string text_stream(const std::string& text, const std::string& font = "F1") {
  const std::string content = "BT /" + font + " 24 Tf 30 100 Td (" + text + ") Tj ET";
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

inline const std::string k_helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Three pages whose size, crop box, rotation and font live only on the page-tree nodes (page
// three overrides the rotation); the tree lists them against object order.
inline std::string inherited_pdf(const std::string& version = "1.4") {
  return build_pdf({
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
  }, "/Info 11 0 R", version);
}

// Three pages with bookmarks (one nested, one through a named destination) and two links on
// page one: to page two directly and to page three by name.
inline std::string navigation_pdf() {
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
                           "/Resources << /Font << /F1 6 0 R >> >> ";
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

// Three pages whose links go through named destinations in a name tree of two leaves: from page 1,
// "gamma" (a /Dest) opens page 3, "alpha" (an indirect dictionary) page 1, "beta" page 2.
inline std::string named_dests_pdf() {
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
                           "/Resources << /Font << /F1 9 0 R >> >> ";
  const std::string link = "/Type /Annot /Subtype /Link /Border [0 0 0] ";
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

// One page with a text field "name".
inline std::string form_pdf() {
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
