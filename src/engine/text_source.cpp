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

}  // namespace

std::expected<TextSource, std::string> open_text_source(const std::filesystem::path& file,
                                                        const std::string& password,
                                                        mupdf::MemoryPool* pool) {
  auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto ctx = pool != nullptr ? mupdf::new_pooled_context(*pool) : mupdf::new_private_context();
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  auto doc = mupdf::open_document(ctx->get(), file);
  if (!doc) return std::unexpected(open_failure_detail(doc.error()));
  if (auto unlocked = mupdf::unlock(ctx->get(), doc->get(), password,
                                    "the document is encrypted and needs a password");
      !unlocked) {
    return std::unexpected(std::move(unlocked.error()));
  }
  return TextSource{*identity, std::move(*ctx), std::move(*doc)};
}

}  // namespace orvane
