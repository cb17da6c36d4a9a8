// The one place where the engine meets MuPDF's setjmp/longjmp error handling.
//
// MuPDF reports errors by longjmp, which skips C++ destructors. Code that calls MuPDF keeps every
// call inside small C-style functions: no object with a destructor lives inside an fz_try scope,
// and the caught message leaves as the error text of a std::expected. The RAII handles below live
// outside those scopes.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace orvane::mupdf {

struct ContextDeleter {
  void operator()(fz_context* ctx) const noexcept { fz_drop_context(ctx); }
};
using Context = std::unique_ptr<fz_context, ContextDeleter>;

// A context for one thread: a clone of the process's base context (which owns the locks that
// clones need to share the resource store). Warnings and errors are never printed.
// Thread-safe; each thread uses its own context.
[[nodiscard]] std::expected<Context, std::string> new_context();

// A context that shares nothing (no store, no locks) with any other, for a worker thread that owns
// its documents alone: its allocations never wait for another thread's. Silenced like the rest.
[[nodiscard]] std::expected<Context, std::string> new_private_context();

// A document owned together with the context it belongs to.
class Document {
 public:
  Document() = default;
  Document(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
  Document(Document&& other) noexcept
      : ctx_(std::exchange(other.ctx_, nullptr)), doc_(std::exchange(other.doc_, nullptr)) {}
  Document& operator=(Document&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = std::exchange(other.ctx_, nullptr);
      doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
  }
  ~Document() { reset(); }

  [[nodiscard]] pdf_document* get() const { return doc_; }
  void reset() {
    if (doc_ != nullptr) pdf_drop_document(ctx_, doc_);
    doc_ = nullptr;
  }

 private:
  fz_context* ctx_ = nullptr;
  pdf_document* doc_ = nullptr;
};

// The path as MuPDF's file functions take it: UTF-8 on Windows, the native bytes elsewhere.
[[nodiscard]] std::string native_path(const std::filesystem::path& path);

// Opens (and where needed repairs) the PDF at `path`. The error is MuPDF's message, for example
// "cannot open x.pdf: No such file or directory".
[[nodiscard]] std::expected<Document, std::string> open_document(fz_context* ctx,
                                                                 const std::filesystem::path& path);

// Number of pages in the page tree; the error is MuPDF's message.
[[nodiscard]] std::expected<int, std::string> count_pages(fz_context* ctx, pdf_document* doc);

// Saves `doc` to `path` with the given options; the error is MuPDF's message.
[[nodiscard]] std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                                             const std::filesystem::path& path,
                                                             const pdf_write_options& options);

}  // namespace orvane::mupdf
