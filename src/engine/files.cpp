#include "engine/files.h"

namespace orvane {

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

platform::FileIdentity identity_or_none(const std::filesystem::path& path) {
  return platform::file_identity(path).value_or(platform::FileIdentity{});
}

}  // namespace orvane
