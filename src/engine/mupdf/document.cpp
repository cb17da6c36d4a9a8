#include "mupdf_support.h"

#include <array>
#include <mutex>

namespace orvane::mupdf {
namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;

void lock(void* /*user*/, int index) { g_locks[static_cast<std::size_t>(index)].lock(); }
void unlock(void* /*user*/, int index) { g_locks[static_cast<std::size_t>(index)].unlock(); }

void drop_message(void* /*user*/, const char* /*message*/) {}

void silence(fz_context* ctx) {
  fz_set_warning_callback(ctx, drop_message, nullptr);
  fz_set_error_callback(ctx, drop_message, nullptr);
}

// Created once and never dropped: clones share its store for the life of the process.
fz_context* base_context() {
  static fz_locks_context locks{nullptr, lock, unlock};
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

std::expected<Context, std::string> new_private_context() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF context"));
  silence(ctx);
  return Context(ctx);
}

std::string native_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.native();
#endif
}

std::expected<Document, std::string> open_document(fz_context* ctx,
                                                   const std::filesystem::path& path) {
  const std::string name = native_path(path);
  const char* c_name = name.c_str();
  pdf_document* doc = nullptr;
  fz_try(ctx) { doc = pdf_open_document(ctx, c_name); }
  fz_catch(ctx) { return std::unexpected(std::string(fz_caught_message(ctx))); }
  return Document(ctx, doc);
}

std::expected<int, std::string> count_pages(fz_context* ctx, pdf_document* doc) {
  volatile int count = 0;
  fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
  fz_catch(ctx) { return std::unexpected(std::string(fz_caught_message(ctx))); }
  return count;
}

std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                               const std::filesystem::path& path,
                                               const pdf_write_options& options) {
  const std::string name = native_path(path);
  const char* c_name = name.c_str();
  pdf_write_options opts = options;
  fz_try(ctx) { pdf_save_document(ctx, doc, c_name, &opts); }
  fz_catch(ctx) { return std::unexpected(std::string(fz_caught_message(ctx))); }
  return {};
}

}  // namespace orvane::mupdf
