#include "engine/text_source.h"

#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/password.h"

namespace orvane {
namespace {

// `file` opened in `ctx` and unlocked with `password`.
std::expected<mupdf::Document, Error> open_unlocked_source(fz_context* ctx,
                                                           const std::filesystem::path& file,
                                                           const std::string& password) {
  auto doc = mupdf::open_document(ctx, file);
  if (!doc) {
    // MuPDF's own message names a file it cannot open; for the rest it says little ("no objects
    // found").
    if (doc.error().kind != ErrorKind::damaged) return std::unexpected(std::move(doc.error()));
    return error_of(ErrorKind::damaged,
                    "the PDF is damaged beyond repair (" + doc.error().message + ")");
  }
  if (auto unlocked = mupdf::unlock(ctx, doc->get(), password,
                                    "the document is encrypted and needs a password");
      !unlocked) {
    return std::unexpected(std::move(unlocked.error()));
  }
  return doc;
}

}  // namespace

std::expected<TextSource, Error> open_text_source(const std::filesystem::path& file,
                                                  const std::string& password) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto ctx = mupdf::new_private_context();
  if (!ctx) return error_of(ErrorKind::internal, std::move(ctx.error()));
  auto doc = open_unlocked_source(ctx->get(), file, password);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return TextSource{*identity, std::move(*ctx), std::move(*doc)};
}

std::expected<PooledTextSource, Error> open_pooled_text_source(const std::filesystem::path& file,
                                                               const std::string& password) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return error_of(ErrorKind::internal, std::move(pooled.error()));
  auto doc = open_unlocked_source(pooled->ctx(), file, password);
  if (!doc) return std::unexpected(std::move(doc.error()));
  pooled->document() = std::move(*doc);
  return PooledTextSource{*identity, std::move(*pooled)};
}

}  // namespace orvane
