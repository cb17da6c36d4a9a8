// libcurl linked into the program (see curl_library.h).
#include <tuple>

#include "updater/curl_library.h"

namespace orvane::updater {

const CurlLibrary* curl_library() {
  // A local static is initialised once even when threads race here, so the global setup is done
  // before any caller gets the table. The initialisers must follow the field order of CurlLibrary.
  static const CurlLibrary library = [] {
    std::ignore = curl_global_init(CURL_GLOBAL_DEFAULT);
    return CurlLibrary{&curl_global_init, &curl_easy_init,    &curl_easy_cleanup,
                       &curl_easy_setopt, &curl_easy_perform, &curl_easy_getinfo,
                       &curl_url,         &curl_url_cleanup,  &curl_url_set,
                       &curl_url_get,     &curl_free};
  }();
  return &library;
}

}  // namespace orvane::updater
