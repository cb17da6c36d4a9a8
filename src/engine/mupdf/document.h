// MuPDF documents: opening, creating, counting pages and saving, with MuPDF's errors as values.
#pragma once

#include <atomic>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/error.h"
#include "engine/mupdf/context.h"

namespace orvane::workers {
class Helper;
}

namespace orvane::mupdf {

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
  // Forgets the document without dropping it: only for a document whose memory a MemoryPool
  // frees (see new_pooled_context) and that holds no open file.
  void abandon() { doc_ = nullptr; }
  // Closes the file the document reads and then forgets it (as abandon): for a document opened
  // from a file with a pooled context, when nothing will be done with it any more. Where the
  // file cannot be closed alone (a stream still reads it), drops the document as reset does.
  void close_and_abandon();

 private:
  fz_context* ctx_ = nullptr;
  pdf_document* doc_ = nullptr;
};

// Opens (and where needed repairs) the PDF at `path`. The error is MuPDF's message: of kind
// not_found or io when the file cannot be opened ("cannot open x.pdf: No such file or
// directory"), damaged when it cannot be read as a PDF.
[[nodiscard]] std::expected<Document, Error> open_document(fz_context* ctx,
                                                           const std::filesystem::path& path);

// Like open_document, and a document that cannot be read without a password is an error of kind
// needs_password.
[[nodiscard]] std::expected<Document, Error> open_readable_document(
    fz_context* ctx, const std::filesystem::path& path);

// Whether `doc` cannot be read without a password (false when MuPDF cannot even tell).
[[nodiscard]] bool needs_password(fz_context* ctx, pdf_document* doc);

// Whether a document just opened needs a password (as needs_password), found out on a thread of
// its own where that is slow and the worker budget grants one: for AES-256 encryption (revision 6)
// MuPDF hashes the empty password through thousands of AES and SHA-2 rounds for the user and again
// for the owner password, time the opening thread can spend on other documents. Nothing else may
// use the document until needed() has returned; the document and `ctx` must outlive the check (the
// destructor waits).
class PasswordCheck {
 public:
  PasswordCheck(fz_context* ctx, pdf_document* doc);
  PasswordCheck(const PasswordCheck&) = delete;
  PasswordCheck& operator=(const PasswordCheck&) = delete;
  ~PasswordCheck();  // waits for the check

  // Whether needed() would return at once.
  [[nodiscard]] bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits for the check.
  [[nodiscard]] bool needed();

 private:
  void check();

  fz_context* ctx_;
  pdf_document* doc_;
  bool needed_ = false;
  bool on_caller_ = false;  // the thread had no context of its own: needed() checks
  std::atomic<bool> finished_{false};
  std::unique_ptr<workers::Helper> helper_;  // last: started when everything else is set
};

// A new empty document whose header will carry `version` (17 for "1.7").
[[nodiscard]] std::expected<Document, std::string> create_document(fz_context* ctx, int version);

// The version in `doc`'s header (17 for "1.7"); 17 when it cannot be read.
[[nodiscard]] int version_of(fz_context* ctx, pdf_document* doc);

// Writes `doc` to `file` (left open), deflating streams that are stored without any filter. The
// error is MuPDF's message.
[[nodiscard]] std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                                             std::FILE* file);

}  // namespace orvane::mupdf
