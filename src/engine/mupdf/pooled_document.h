// A document that one thread reads alone, in a private context (no locks, no store) whose memory
// all comes from a pool of its own. The teardown closes the document's file and lets the pool
// free everything at once, instead of dropping the document and the context object by object (a
// large document takes a tenth of its reading time to drop).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/memory_pool.h"

namespace orvane::mupdf {

class PooledDocument {
 public:
  // A pooled context with no document yet; the error is MuPDF's.
  [[nodiscard]] static std::expected<PooledDocument, std::string> make();

  PooledDocument(PooledDocument&&) noexcept = default;
  PooledDocument& operator=(PooledDocument&&) = delete;
  PooledDocument(const PooledDocument&) = delete;
  PooledDocument& operator=(const PooledDocument&) = delete;
  ~PooledDocument() { finish(); }

  [[nodiscard]] fz_context* ctx() const { return ctx_.get(); }
  [[nodiscard]] pdf_document* doc() const { return doc_.get(); }
  // The document of the context: open one into it, or drop it early.
  [[nodiscard]] Document& document() { return doc_; }

  // The teardown, once (the destructor does it if nothing did before): closes the document's file
  // (where a stream still reads the file, the document is dropped the ordinary way instead), then
  // forgets the document and the context and frees the pool. Nothing else made in the context may
  // be left: declare a PooledDocument before everything made in its context.
  void finish();

 private:
  PooledDocument(std::unique_ptr<MemoryPool> pool, Context ctx)
      : pool_(std::move(pool)), ctx_(std::move(ctx)) {}

  std::unique_ptr<MemoryPool> pool_;  // first: it outlives the context and the document
  Context ctx_;
  Document doc_;
};

}  // namespace orvane::mupdf
