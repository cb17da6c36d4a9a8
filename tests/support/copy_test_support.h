// Checks shared by the merge and split tests: independent tools (qpdf, poppler) for validity,
// text and pixels, and MuPDF for the structures those tools do not show (bookmarks, links,
// fields, resources).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/mupdf/document.h"
#include "testsupport.h"

namespace orvane::testing {

// `qpdf --check` finds no error.
bool qpdf_check(const std::filesystem::path& pdf);

int page_count(const std::filesystem::path& pdf);

// The text of page `page` (from 1), white space trimmed.
std::string page_text(const std::filesystem::path& pdf, int page);

// Page `page` (from 1) rendered by poppler as PPM bytes.
std::string render_page(const std::filesystem::path& pdf, int page, int dpi = 36);

// One bookmark: its depth (0 for top level), its title and the page it opens (from 1; 0: none).
struct Bookmark {
  int depth = 0;
  std::string title;
  int page = 0;
  bool operator==(const Bookmark&) const = default;
};

void flatten_outline(fz_outline* item, int depth, std::vector<Bookmark>& out);

// The document seen through MuPDF's document interface.
class OpenedPdf {
 public:
  explicit OpenedPdf(const std::filesystem::path& pdf) : ctx_(*mupdf::new_context()) {
    const std::string name = pdf.string();
    fz_context* ctx = ctx_.get();
    if (!mupdf::guarded(ctx, [&] { doc_ = &pdf_open_document(ctx, name.c_str())->super; }))
      doc_ = nullptr;
  }
  ~OpenedPdf() { fz_drop_document(ctx_.get(), doc_); }
  OpenedPdf(const OpenedPdf&) = delete;
  OpenedPdf& operator=(const OpenedPdf&) = delete;

  [[nodiscard]] bool ok() const { return doc_ != nullptr; }
  [[nodiscard]] fz_context* ctx() const { return ctx_.get(); }
  [[nodiscard]] pdf_document* pdf() const { return pdf_specifics(ctx_.get(), doc_); }

  [[nodiscard]] std::vector<Bookmark> bookmarks() const {
    std::vector<Bookmark> out;
    fz_outline* outline = nullptr;
    if (!mupdf::guarded(ctx_.get(), [&] { outline = fz_load_outline(ctx_.get(), doc_); }))
      return {{-1, "outline failed", 0}};
    flatten_outline(outline, 0, out);
    fz_drop_outline(ctx_.get(), outline);
    return out;
  }

  // The pages (from 1) that the links of page `page` open, in the page's order; 0 for a link
  // that goes nowhere in this document.
  [[nodiscard]] std::vector<int> link_targets(int page) const {
    std::vector<int> out;
    fz_page* loaded = nullptr;
    fz_link* links = nullptr;
    if (!mupdf::guarded(ctx_.get(), [&] {
          loaded = fz_load_page(ctx_.get(), doc_, page - 1);
          links = fz_load_links(ctx_.get(), loaded);
        })) {
      fz_drop_page(ctx_.get(), loaded);
      return {-1};
    }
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
std::string text_stream(const std::string& text, const std::string& font = "F1");

inline const std::string k_helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Three pages whose size, crop box, rotation and font live only on the page-tree nodes (page
// three overrides the rotation); the tree lists them against object order.
std::string inherited_pdf(const std::string& version = "1.4");

// Three pages with bookmarks (one nested, one through a named destination) and two links on
// page one: to page two directly and to page three by name.
std::string navigation_pdf();

// Three pages whose links go through named destinations in a name tree of two leaves: from page 1,
// "gamma" (a /Dest) opens page 3, "alpha" (an indirect dictionary) page 1, "beta" page 2.
std::string named_dests_pdf();

// One page with a text field "name".
std::string form_pdf();

}  // namespace orvane::testing
