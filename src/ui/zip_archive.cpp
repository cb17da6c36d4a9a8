#include "ui/zip_archive.h"

#include "platform/platform.h"
#include "ui/zip_library.h"

namespace orvane::ui {
namespace {

std::string error_text(const ZipLibrary& lib, zip_t* archive) {
  return lib.strerror(archive);
}

}  // namespace

std::expected<void, std::string> zip_files(const std::vector<ZipEntry>& entries,
                                           const std::filesystem::path& archive) {
  const ZipLibrary* const library = zip_library();
  if (library == nullptr) return std::unexpected(std::string("cannot load libzip"));
  const ZipLibrary& lib = *library;
  int error = 0;
  zip_t* zip = lib.open(platform::c_path(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) {
    zip_error_t detail;
    lib.error_init_with_code(&detail, error);
    std::string text = lib.error_strerror(&detail);
    lib.error_fini(&detail);
    return std::unexpected(text);
  }
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = lib.source_file(zip, platform::c_path(entry.file).c_str(), 0, -1);
    if (source == nullptr) {
      std::string text = error_text(lib, zip);
      lib.discard(zip);
      return std::unexpected(text);
    }
    if (lib.file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      std::string text = error_text(lib, zip);
      lib.source_free(source);
      lib.discard(zip);
      return std::unexpected(text);
    }
  }
  if (lib.close(zip) != 0) {
    std::string text = error_text(lib, zip);
    lib.discard(zip);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace orvane::ui
