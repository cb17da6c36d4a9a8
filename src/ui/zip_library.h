// The few libzip functions the dashboard's zip downloads call, reached through one table. Where
// the program is linked to libzip (Windows) the table holds the linked functions; elsewhere
// libzip is loaded the first time an archive is written, so that no other command pays at every
// start for loading it and the crypto library it needs.
#pragma once

#include <zip.h>

namespace orvane::ui {

struct ZipLibrary {
  decltype(&zip_open) open;
  decltype(&zip_error_init_with_code) error_init_with_code;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_source_file) source_file;
  decltype(&zip_source_free) source_free;
  decltype(&zip_file_add) file_add;
  decltype(&zip_strerror) strerror;
  decltype(&zip_close) close;
  decltype(&zip_discard) discard;
  decltype(&zip_error_init) error_init;
  decltype(&zip_source_buffer_create) source_buffer_create;
  decltype(&zip_source_keep) source_keep;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_source_buffer) source_buffer;
  decltype(&zip_source_stat) source_stat;
  decltype(&zip_source_open) source_open;
  decltype(&zip_source_read) source_read;
  decltype(&zip_source_close) source_close;
};

// libzip, loaded once (thread-safe); null when it cannot be loaded.
[[nodiscard]] const ZipLibrary* zip_library();

}  // namespace orvane::ui
