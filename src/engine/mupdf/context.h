// The one place where the engine meets MuPDF's setjmp/longjmp error handling, and its contexts.
//
// MuPDF reports errors by longjmp, which skips C++ destructors. Code that calls MuPDF keeps every
// call inside small C-style functions: no object with a destructor lives inside an fz_try scope,
// and the caught message leaves as the error text of a std::expected. The RAII handles of this
// folder live outside those scopes.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <exception>
#include <expected>
#include <memory>
#include <new>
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

class MemoryPool;

// A private context (as new_private_context) whose memory all comes from `pool`, which must
// outlive it. Destroying the pool frees whatever the context and its documents still hold, so
// once nothing else will be done with them, a caller may release the context and its documents
// (Context::release, Document::abandon) instead of dropping them, and destroy the pool. Documents
// opened from files must still be dropped: only that closes their files.
[[nodiscard]] std::expected<Context, std::string> new_pooled_context(MemoryPool& pool);

// What a guarded body raised: MuPDF's error code (fz_caught(): FZ_ERROR_MEMORY, _SYNTAX,
// _TRYLATER, _ABORT...) and its message. A C++ allocation failure counts as FZ_ERROR_MEMORY, any
// other C++ exception as FZ_ERROR_GENERIC. Converts to its message, so code that passes on only
// the text reads as it did when the text was all there was.
struct Failure {
  int code = FZ_ERROR_GENERIC;
  std::string message;
  operator std::string() const& { return message; }         // NOLINT(google-explicit-constructor)
  operator std::string() && { return std::move(message); }  // NOLINT(google-explicit-constructor)
};

namespace detail {
// A C++ failure inside a guarded body, recorded without allocating.
struct CppFailure {
  bool failed = false;
  int code = FZ_ERROR_GENERIC;
  char text[256] = {};
  void record(int error_code, const char* what) noexcept;
};
template <typename Body>
void run_caught(Body& body, CppFailure& failure) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    failure.record(FZ_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& error) {
    failure.record(FZ_ERROR_GENERIC, error.what());
  } catch (...) {
    failure.record(FZ_ERROR_GENERIC, "unexpected failure");
  }
}
}  // namespace detail

// The one way the engine calls MuPDF: `body` runs inside a MuPDF try frame, and whatever it
// raises (a MuPDF error, an allocation failure, a C++ exception, which must never unwind through
// a MuPDF frame) comes back as the error, code and message. `body` must hold no object with a
// destructor across MuPDF calls (a longjmp skips it), and must not throw a C++ exception from
// inside an fz_try of its own (that frame would stay on MuPDF's error stack); what it reads or
// fills it takes by reference.
template <typename Body>
[[nodiscard]] std::expected<void, Failure> guarded(fz_context* ctx, Body&& body) {
  detail::CppFailure cpp;
  detail::CppFailure* failure = &cpp;
  auto* run = &body;
  fz_try(ctx) {
    detail::run_caught(*run, *failure);
  }
  fz_catch(ctx) {
    return std::unexpected(Failure{fz_caught(ctx), std::string(fz_caught_message(ctx))});
  }
  if (cpp.failed) return std::unexpected(Failure{cpp.code, std::string(cpp.text)});
  return {};
}

}  // namespace orvane::mupdf
