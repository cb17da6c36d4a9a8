#include "engine/files.h"

#include <fstream>

namespace orvane {
namespace {

// How far into a file its "%PDF-" header may start: the first KiB, as PDF readers have always
// allowed for junk before it.
constexpr std::size_t k_header_window = 1024;

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message();
}

std::expected<std::uint64_t, std::string> file_size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected(os_error_text(error));
  if (std::filesystem::is_directory(status)) return 0;  // a directory has no byte size of its own
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return static_cast<std::uint64_t>(size);
}

std::expected<platform::FileIdentity, std::string> regular_file_identity(
    const std::filesystem::path& path) {
  const auto refuse = [&](const std::string& why) {
    return std::unexpected("cannot open " + platform::display_path(path) + ": " + why);
  };
  const auto identity = platform::file_identity(path);
  if (!identity) return refuse(os_error_text(identity.error()));
  if (identity->kind == platform::FileIdentity::Kind::directory)
    return refuse(os_error_text(std::make_error_code(std::errc::is_a_directory)));
  if (identity->kind != platform::FileIdentity::Kind::regular) return refuse("not a regular file");
  return *identity;
}

std::expected<platform::FileIdentity, std::string> pdf_file_identity(
    const std::filesystem::path& path) {
  auto identity = regular_file_identity(path);
  if (!identity) return identity;
  std::ifstream in(path, std::ios::binary);
  if (!in) return identity;  // the open that follows says why it cannot be read
  std::string head(k_header_window, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return std::unexpected("the file is empty, not a PDF");
  if (head.find("%PDF-") == std::string::npos)
    return std::unexpected("not a PDF file (no %PDF- header in its first 1024 bytes)");
  return identity;
}

platform::FileIdentity identity_or_none(const std::filesystem::path& path) {
  return platform::file_identity(path).value_or(platform::FileIdentity{});
}

}  // namespace orvane
