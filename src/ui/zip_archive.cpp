#include "ui/zip_archive.h"

#include <zip.h>

#include <fstream>
#include <iterator>

#include "platform/platform.h"

namespace orvane::ui {
namespace {

std::string error_text(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace

std::expected<std::string, std::string> zip_files(const std::vector<ZipEntry>& entries,
                                                  const std::filesystem::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(platform::c_path(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    std::string text = zip_error_strerror(&detail);
    zip_error_fini(&detail);
    return std::unexpected(text);
  }
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_file(zip, platform::c_path(entry.file).c_str(), 0, -1);
    if (source == nullptr) {
      std::string text = error_text(zip);
      zip_discard(zip);
      return std::unexpected(text);
    }
    if (zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      std::string text = error_text(zip);
      zip_source_free(source);
      zip_discard(zip);
      return std::unexpected(text);
    }
  }
  if (zip_close(zip) != 0) {
    std::string text = error_text(zip);
    zip_discard(zip);
    return std::unexpected(text);
  }
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected(std::string("cannot read the archive"));
  return bytes;
}

}  // namespace orvane::ui
