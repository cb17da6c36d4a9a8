#include "engine/mupdf/context.h"

#include <array>
#include <cstring>
#include <mutex>

#include "engine/mupdf/memory_pool.h"

namespace orvane::mupdf {

void detail::CppFailure::record(int error_code, const char* what) noexcept {
  failed = true;
  code = error_code;
  std::strncpy(text, what != nullptr ? what : "unexpected failure", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;

void lock(void* /*user*/, int index) {
  g_locks[static_cast<std::size_t>(index)].lock();
}
void unlock(void* /*user*/, int index) {
  g_locks[static_cast<std::size_t>(index)].unlock();
}

void drop_message(void* /*user*/, const char* /*message*/) {}

void silence(fz_context* ctx) {
  fz_set_warning_callback(ctx, drop_message, nullptr);
  fz_set_error_callback(ctx, drop_message, nullptr);
}

// Created once and never dropped: clones share its store for the life of the process.
fz_context* base_context() {
  static fz_locks_context locks{nullptr, lock, unlock};
  // The initializer runs once, even with several threads calling; a failure is kept too, so later
  // calls also get null.
  static fz_context* base = [] {
    fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
    if (ctx != nullptr) silence(ctx);
    return ctx;
  }();
  return base;
}

}  // namespace

std::expected<Context, std::string> new_context() {
  fz_context* base = base_context();
  if (base == nullptr) return std::unexpected(std::string("cannot create the PDF context"));
  fz_context* ctx = fz_clone_context(base);
  if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF context"));
  silence(ctx);
  return Context(ctx);
}

// Without locks the context must stay with one thread at a time.
std::expected<Context, std::string> new_private_context() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF context"));
  silence(ctx);
  return Context(ctx);
}

// The pool must outlive the context, whose memory comes from it.
std::expected<Context, std::string> new_pooled_context(MemoryPool& pool) {
  fz_context* ctx = fz_new_context(pool.allocator(), nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF context"));
  silence(ctx);
  return Context(ctx);
}

}  // namespace orvane::mupdf
