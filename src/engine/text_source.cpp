#include "engine/text_source.h"

#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/password.h"

namespace orvane {

std::expected<TextSource, Error> open_text_source(const std::filesystem::path& file,
                                                  const std::string& password,
                                                  mupdf::MemoryPool* pool) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto ctx = pool != nullptr ? mupdf::new_pooled_context(*pool) : mupdf::new_private_context();
  if (!ctx) return error_of(ErrorKind::internal, std::move(ctx.error()));
  auto doc = mupdf::open_document(ctx->get(), file);
  if (!doc) {
    // MuPDF's own message names a file it cannot open; for the rest it says little ("no objects
    // found").
    if (doc.error().kind != ErrorKind::damaged) return std::unexpected(std::move(doc.error()));
    return error_of(ErrorKind::damaged,
                    "the PDF is damaged beyond repair (" + doc.error().message + ")");
  }
  if (auto unlocked = mupdf::unlock(ctx->get(), doc->get(), password,
                                    "the document is encrypted and needs a password");
      !unlocked) {
    return std::unexpected(std::move(unlocked.error()));
  }
  return TextSource{*identity, std::move(*ctx), std::move(*doc)};
}

}  // namespace orvane
