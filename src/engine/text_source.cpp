#include "engine/text_source.h"

#include "engine/files.h"
#include "engine/mupdf/password.h"

namespace orvane {
namespace {

// Why the file could not be opened, in words: MuPDF's own message names an unreadable file;
// for the rest it says little ("no objects found"). The file has a PDF header by now.
std::string open_failure_detail(const std::string& message) {
  if (message.starts_with("cannot open ")) return message;
  return "the PDF is damaged beyond repair (" + message + ")";
}

// `file` opened in `ctx` and unlocked with `password`.
std::expected<mupdf::Document, std::string> open_unlocked_source(fz_context* ctx,
                                                                 const std::filesystem::path& file,
                                                                 const std::string& password) {
  auto doc = mupdf::open_document(ctx, file);
  if (!doc) return std::unexpected(open_failure_detail(doc.error()));
  if (auto unlocked = mupdf::unlock(ctx, doc->get(), password,
                                    "the document is encrypted and needs a password");
      !unlocked) {
    return std::unexpected(std::move(unlocked.error()));
  }
  return doc;
}

}  // namespace

std::expected<TextSource, std::string> open_text_source(const std::filesystem::path& file,
                                                        const std::string& password) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto ctx = mupdf::new_private_context();
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  auto doc = open_unlocked_source(ctx->get(), file, password);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return TextSource{*identity, std::move(*ctx), std::move(*doc)};
}

std::expected<PooledTextSource, std::string> open_pooled_text_source(
    const std::filesystem::path& file, const std::string& password) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return std::unexpected(std::move(pooled.error()));
  auto doc = open_unlocked_source(pooled->ctx(), file, password);
  if (!doc) return std::unexpected(std::move(doc.error()));
  pooled->document() = std::move(*doc);
  return PooledTextSource{*identity, std::move(*pooled)};
}

}  // namespace orvane
