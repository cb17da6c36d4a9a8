// libcurl loaded on first use (see curl_library.h).
#include <dlfcn.h>

#include <tuple>

#include "updater/curl_library.h"

namespace orvane::updater {
namespace {

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

const CurlLibrary* load() {
  // Debian and most distributions ship libcurl under this name, whichever TLS library it uses.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static CurlLibrary library;
  if (!find(handle, "curl_global_init", library.global_init) ||
      !find(handle, "curl_easy_init", library.easy_init) ||
      !find(handle, "curl_easy_cleanup", library.easy_cleanup) ||
      !find(handle, "curl_easy_setopt", library.easy_setopt) ||
      !find(handle, "curl_easy_perform", library.easy_perform) ||
      !find(handle, "curl_easy_getinfo", library.easy_getinfo) ||
      !find(handle, "curl_url", library.url) ||
      !find(handle, "curl_url_cleanup", library.url_cleanup) ||
      !find(handle, "curl_url_set", library.url_set) ||
      !find(handle, "curl_url_get", library.url_get) || !find(handle, "curl_free", library.free)) {
    dlclose(handle);
    return nullptr;
  }
  std::ignore = library.global_init(CURL_GLOBAL_DEFAULT);
  return &library;  // the library stays loaded until the process ends
}

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* const library = load();
  return library;
}

}  // namespace orvane::updater
