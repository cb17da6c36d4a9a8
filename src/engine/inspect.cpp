#include <fstream>

#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/paths.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

// What follows "%PDF-" on the header line, as written; nullopt when the first KiB holds no
// header (MuPDF still opens such files by repair).
std::optional<std::string> header_version(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t at = head.find("%PDF-");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + 5;
  std::size_t end = start;
  while (end < head.size() && head[end] != '\r' && head[end] != '\n' && head[end] != ' ' &&
         head[end] != '\t' && head[end] != '%') {
    ++end;
  }
  return to_valid_utf8(std::string_view(head).substr(start, end - start));
}

struct Facts {
  int pages = 0;
  int version = 0;
  bool encrypted = false;
};

bool has_page_tree(fz_context* ctx, pdf_document* doc) {
  return pdf_is_dict(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"));
}

// Reads the facts; a page tree that cannot be found is an error, never "0 pages". A document whose
// cross-reference data loops or points at nothing is rebuilt once by scanning the file.
// An "Encrypt" entry that resolves to a dictionary, in place or by reference, means encrypted.
std::expected<Facts, std::string> read_facts(fz_context* ctx, pdf_document* doc) {
  Facts facts;
  const char* volatile failure = nullptr;
  fz_try(ctx) {
    facts.encrypted = pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)));
    facts.version = pdf_version(ctx, doc);
    facts.pages = pdf_count_pages(ctx, doc);
    if (!has_page_tree(ctx, doc) && !pdf_needs_password(ctx, doc) && !doc->repair_attempted) {
      pdf_repair_xref(ctx, doc);
      facts.pages = pdf_count_pages(ctx, doc);
    }
    if (!has_page_tree(ctx, doc)) {
      failure = pdf_needs_password(ctx, doc)
                    ? "the page tree cannot be read without the document's password"
                    : "cannot find page tree";
    }
  }
  fz_catch(ctx) {
    std::string detail = fz_caught_message(ctx);
    if (pdf_needs_password(ctx, doc)) detail += " (the document needs a password)";
    return std::unexpected(detail);
  }
  if (failure != nullptr) return std::unexpected(std::string(failure));
  return facts;
}

}  // namespace

Outcome<InfoResult> inspect_pdf(const std::filesystem::path& file) {
  const auto size = file_size_of(file);
  if (!size) return std::unexpected("Cannot read file metadata: " + size.error());

  auto ctx = mupdf::new_context();
  if (!ctx) return std::unexpected("Failed to parse PDF: " + ctx.error());
  auto doc = mupdf::open_document(ctx->get(), file);
  if (!doc) return std::unexpected("Failed to parse PDF: " + doc.error());
  const auto facts = read_facts(ctx->get(), doc->get());
  if (!facts) return std::unexpected("Failed to parse PDF: " + facts.error());

  InfoResult result;
  result.file_name = file_name_or(file, "document.pdf");
  result.total_pages = static_cast<std::uint64_t>(facts->pages);
  result.file_size_bytes = *size;
  result.pdf_version = header_version(file).value_or(std::to_string(facts->version / 10) + "." +
                                                     std::to_string(facts->version % 10));
  result.is_encrypted = facts->encrypted;
  return result;
}

}  // namespace orvane
