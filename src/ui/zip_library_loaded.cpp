// libzip loaded on first use (see zip_library.h).
#include <dlfcn.h>

#include "ui/zip_library.h"

namespace orvane::ui {
namespace {

// Function is deduced from the table member, which gives the untyped address its signature. The
// compiler cannot check that `name` belongs to that member, so the two must be kept in step by
// hand.
template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

const ZipLibrary* load() {
  // The name of libzip's ABI since 1.0.
  void* handle = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  // Static, because the returned pointer must outlive this call.
  static ZipLibrary library;
  // All or nothing: the first missing symbol ends the search, the library is closed and the result
  // is null. Callers can therefore use each member without testing it. A member added to
  // ZipLibrary needs a line here too, or it stays null.
  if (!find(handle, "zip_open", library.open) ||
      !find(handle, "zip_error_init_with_code", library.error_init_with_code) ||
      !find(handle, "zip_error_strerror", library.error_strerror) ||
      !find(handle, "zip_error_fini", library.error_fini) ||
      !find(handle, "zip_source_file", library.source_file) ||
      !find(handle, "zip_source_free", library.source_free) ||
      !find(handle, "zip_file_add", library.file_add) ||
      !find(handle, "zip_strerror", library.strerror) ||
      !find(handle, "zip_close", library.close) || !find(handle, "zip_discard", library.discard) ||
      !find(handle, "zip_error_init", library.error_init) ||
      !find(handle, "zip_source_buffer_create", library.source_buffer_create) ||
      !find(handle, "zip_source_keep", library.source_keep) ||
      !find(handle, "zip_open_from_source", library.open_from_source) ||
      !find(handle, "zip_source_buffer", library.source_buffer) ||
      !find(handle, "zip_source_stat", library.source_stat) ||
      !find(handle, "zip_source_open", library.source_open) ||
      !find(handle, "zip_source_read", library.source_read) ||
      !find(handle, "zip_source_close", library.source_close)) {
    dlclose(handle);
    return nullptr;
  }
  return &library;  // the library stays loaded until the process ends
}

}  // namespace

const ZipLibrary* zip_library() {
  // The static's initialisation runs load() once, even when threads arrive together. A failure is
  // kept as well: later calls return null without trying again.
  static const ZipLibrary* const library = load();
  return library;
}

}  // namespace orvane::ui
