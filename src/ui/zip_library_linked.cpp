// libzip linked into the program (see zip_library.h).
#include "ui/zip_library.h"

namespace orvane::ui {

// The initialisers must follow the member order of ZipLibrary. Some members share a type, such as
// error_init and error_fini or source_open and source_close, so a swap would still compile. The
// result is never null here, unlike with the loaded library.
const ZipLibrary* zip_library() {
  static const ZipLibrary library{zip_open,           zip_error_init_with_code,
                                  zip_error_strerror, zip_error_fini,
                                  zip_source_file,    zip_source_free,
                                  zip_file_add,       zip_strerror,
                                  zip_close,          zip_discard,
                                  zip_error_init,     zip_source_buffer_create,
                                  zip_source_keep,    zip_open_from_source,
                                  zip_source_buffer,  zip_source_stat,
                                  zip_source_open,    zip_source_read,
                                  zip_source_close};
  return &library;
}

}  // namespace orvane::ui
