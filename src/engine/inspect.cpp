#include <fstream>
#include <optional>
#include <tuple>

#include "engine/atomic_output.h"
#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/object_stream_reader.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"
#include "engine/mupdf/shown_text.h"
#include "engine/paths.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

// What follows "%PDF-" on the header line, as written; nullopt when the first KiB holds no
// header (the file changed since it was checked).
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
  std::size_t pages = 0;
  int version = 0;
  bool encrypted = false;
  bool needs_password = false;
  bool has_tree = false;
  std::optional<std::uint64_t> without_text;
};

// Loads `obj` through `tree_objects` when there is one; returns it.
pdf_obj* preload(mupdf::ObjectStreamReader* tree_objects, pdf_obj* obj) {
  if (tree_objects != nullptr) tree_objects->load(obj);
  return obj;
}

bool has_page_tree(fz_context* ctx, pdf_document* doc, mupdf::ObjectStreamReader* tree_objects) {
  pdf_obj* catalog =
      preload(tree_objects, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)));
  return pdf_is_dict(ctx, preload(tree_objects, pdf_dict_get(ctx, catalog, PDF_NAME(Pages))));
}

// Reads the facts; a page tree that cannot be found is an error, never "0 pages". A document whose
// cross-reference data loops or points at nothing is rebuilt once by scanning the file. The pages
// are counted by walking the page tree, as merge and split see them: its /Count may say anything.
// An "Encrypt" entry that resolves to a dictionary, in place or by reference, means encrypted.
// `unlocked`: a password has opened the document. MuPDF's question whether it needs one tries the
// empty password, which would replace the key the real one set, so it is not asked again then;
// nor is it asked while the tree reads: opening tried the empty password already, and asking
// again repeats that work (for AES-256 files most of the time info takes) and changes nothing.
// Nothing but the tree is read. `tree_objects`, when given, loads its objects out of object
// streams one by one. `count_text`: the pages without a text layer are counted too, unless the
// document's content cannot be decrypted.
std::expected<Facts, Error> read_facts(fz_context* ctx, pdf_document* doc, std::uint64_t file_size,
                                       bool unlocked, bool count_text,
                                       mupdf::ObjectStreamReader* tree_objects) {
  Facts facts;
  const auto read = mupdf::guarded(ctx, [&] {
    facts.encrypted = pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)));
    preload(tree_objects, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)));
    facts.version = pdf_version(ctx, doc);
    facts.has_tree = has_page_tree(ctx, doc, tree_objects);
    if (facts.has_tree) return;
    facts.needs_password = !unlocked && pdf_needs_password(ctx, doc) != 0;
    if (!facts.needs_password && !doc->repair_attempted) {
      pdf_repair_xref(ctx, doc);
      facts.has_tree = has_page_tree(ctx, doc, tree_objects);
    }
  });
  const auto with_password_note = [&](Error error) {
    if (!unlocked && mupdf::needs_password(ctx, doc)) {
      error.kind = ErrorKind::needs_password;
      error.message += " (the document needs a password)";
    }
    return std::unexpected(std::move(error));
  };
  if (!read) {
    return with_password_note(
        Error{read.error().code == FZ_ERROR_MEMORY ? ErrorKind::internal : ErrorKind::damaged,
              read.error().message});
  }
  if (!facts.has_tree) {
    if (facts.needs_password) {
      return error_of(ErrorKind::needs_password,
                      "the page tree cannot be read without the document's password");
    }
    return error_of(ErrorKind::damaged, "cannot find page tree");
  }
  pdfcopy::SourcePages source(ctx, doc, file_size);
  source.stream_reader = tree_objects;
  source.count_only = true;
  // Each page is looked at as the walk comes to it, while the object streams that hold it and its
  // resources are open.
  std::optional<mupdf::ShownTextScan> scan;
  std::uint64_t without_text = 0;
  if (count_text && !(facts.encrypted && !unlocked && mupdf::needs_password(ctx, doc))) {
    scan.emplace(ctx, doc, limits::content_budget(file_size), tree_objects);
    source.on_page = [&](pdf_obj* page, pdf_obj* resources) {
      if (!scan->shows_text(page, resources)) ++without_text;
    };
  }
  if (auto walked = pdfcopy::read_page_tree(source); !walked)
    return with_password_note(std::move(walked.error()));
  facts.pages = source.counted;
  if (scan) facts.without_text = without_text;
  return facts;
}

Outcome<InfoResult> inspect(const std::filesystem::path& file, const RunOptions& options) {
  const auto size = file_size_of(file);
  if (!size) return with_prefix("Cannot read file metadata: ", size.error());
  if (const auto regular = pdf_file_identity(file); !regular)
    return with_prefix("Failed to parse PDF: ", regular.error());

  // One thread reads the document alone: its context shares nothing and takes no locks, and its
  // memory comes from a pool that frees it all at once, so the document is not dropped object by
  // object (a tenth of the time info takes on a file of 90,000 objects).
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return error_of(ErrorKind::internal, "Failed to parse PDF: " + pooled.error());
  fz_context* ctx = pooled->ctx();
  // Page-tree objects come out of object streams one by one. Where that met a stream it could
  // not read plainly after it had served objects of it, the document is read again as MuPDF
  // alone reads it: the pages are those merge and split see.
  const auto read = [&](bool one_by_one, bool& mixed) -> std::expected<Facts, Error> {
    auto opened = mupdf::open_document(ctx, file);
    if (!opened) return std::unexpected(opened.error());
    mupdf::Document& doc = pooled->document();
    doc = std::move(*opened);
    // Without a password an encrypted file still inspects, as far as its structure allows.
    if (!options.password.empty()) {
      if (auto unlocked = mupdf::unlock(ctx, doc.get(), options.password, ""); !unlocked)
        return std::unexpected(unlocked.error());
    }
    // Counting pages without text reads their resources and content: only those are kept of
    // their dictionaries then, beside their type.
    std::optional<mupdf::ObjectStreamReader> tree_objects;
    if (one_by_one) {
      tree_objects.emplace(ctx, doc.get(), mupdf::ObjectStreamReader::Serving::one_object,
                           options.count_text_layers
                               ? mupdf::ObjectStreamReader::LeaveOut::all_but_page_content
                               : mupdf::ObjectStreamReader::LeaveOut::all_but_page_type);
    }
    auto facts = read_facts(ctx, doc.get(), *size, !options.password.empty(),
                            options.count_text_layers, tree_objects ? &*tree_objects : nullptr);
    mixed = tree_objects && tree_objects->mixed();
    tree_objects.reset();
    // A document read again is dropped, so that two copies never share the pool's peak.
    if (mixed) doc.reset();
    return facts;
  };
  bool mixed = false;
  auto facts = read(true, mixed);
  if (mixed) facts = read(false, mixed);
  pooled->finish();
  if (!facts) return with_prefix("Failed to parse PDF: ", facts.error());

  InfoResult result;
  result.file_name = file_name_or(file, "document.pdf");
  result.total_pages = static_cast<std::uint64_t>(facts->pages);
  result.file_size_bytes = *size;
  result.pdf_version = header_version(file).value_or(std::to_string(facts->version / 10) + "." +
                                                     std::to_string(facts->version % 10));
  result.is_encrypted = facts->encrypted;
  result.pages_without_text_layer = facts->without_text;
  return result;
}

}  // namespace

Outcome<InfoResult> inspect_pdf(const std::filesystem::path& file, const RunOptions& options) {
  return sealed("Failed to parse PDF: ", [&] { return inspect(file, options); });
}

}  // namespace orvane
