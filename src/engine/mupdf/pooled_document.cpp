#include "engine/mupdf/pooled_document.h"

#include <tuple>
#include <utility>

namespace orvane::mupdf {

std::expected<PooledDocument, std::string> PooledDocument::make() {
  auto pool = std::make_unique<MemoryPool>();
  auto ctx = new_pooled_context(*pool);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  return PooledDocument(std::move(pool), std::move(*ctx));
}

void PooledDocument::finish() {
  doc_.close_and_abandon();
  std::ignore = ctx_.release();
  pool_.reset();
}

}  // namespace orvane::mupdf
