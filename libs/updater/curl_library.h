// The few libcurl functions the updater calls, reached through one table. Where the program is
// linked to libcurl (Windows) the table holds the linked functions; elsewhere libcurl is loaded
// the first time an update check needs it, so that no other command pays for loading it and the
// TLS libraries it needs at every start.
#pragma once

#include <curl/curl.h>

namespace orvane::updater {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// libcurl, initialised once (thread-safe); null when it cannot be loaded.
[[nodiscard]] const CurlLibrary* curl_library();

}  // namespace orvane::updater
