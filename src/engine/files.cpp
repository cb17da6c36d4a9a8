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

}  // namespace orvane
