#include "engine/files.h"

#include <fstream>

#include "engine/failure.h"

namespace orvane {
namespace {

// How far into a file its "%PDF-" header may start: the first KiB, as PDF readers have always
// allowed for junk before it.
constexpr std::size_t k_header_window = 1024;

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message();
}

ErrorKind os_error_kind(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
             ? ErrorKind::not_found
             : ErrorKind::io;
}

std::expected<std::uint64_t, Error> file_size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return error_of(os_error_kind(error), os_error_text(error));
  if (std::filesystem::is_directory(status)) return 0;  // a directory has no byte size of its own
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return error_of(os_error_kind(error), os_error_text(error));
  return static_cast<std::uint64_t>(size);
}

std::expected<platform::FileIdentity, Error> regular_file_identity(
    const std::filesystem::path& path) {
  const auto refuse = [&](ErrorKind kind, const std::string& why) {
    return error_of(kind, "cannot open " + platform::display_path(path) + ": " + why);
  };
  const auto identity = platform::file_identity(path);
  if (!identity) return refuse(os_error_kind(identity.error()), os_error_text(identity.error()));
  if (identity->kind == platform::FileIdentity::Kind::directory) {
    return refuse(ErrorKind::not_found,
                  os_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  if (identity->kind != platform::FileIdentity::Kind::regular)
    return refuse(ErrorKind::not_found, "not a regular file");
  return *identity;
}

std::expected<platform::FileIdentity, Error> pdf_file_identity(const std::filesystem::path& path) {
  auto identity = regular_file_identity(path);
  if (!identity) return identity;
  std::ifstream in(path, std::ios::binary);
  if (!in) return identity;  // the open that follows says why it cannot be read
  std::string head(k_header_window, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return error_of(ErrorKind::not_pdf, "the file is empty, not a PDF");
  if (head.find("%PDF-") == std::string::npos) {
    return error_of(ErrorKind::not_pdf, "not a PDF file (no %PDF- header in its first 1024 bytes)");
  }
  return identity;
}

platform::FileIdentity identity_or_none(const std::filesystem::path& path) {
  return platform::file_identity(path).value_or(platform::FileIdentity{});
}

}  // namespace orvane
