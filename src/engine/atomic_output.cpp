#include "util.h"

#include <atomic>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define orvane_getpid _getpid
#else
#include <unistd.h>
#define orvane_getpid getpid
#endif

namespace orvane {

std::string os_error_text(const std::error_code& error) { return error.message(); }

std::expected<std::uint64_t, std::string> file_size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected(os_error_text(error));
  if (std::filesystem::is_directory(status)) return 0;  // a directory has no byte size of its own
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return static_cast<std::uint64_t>(size);
}

AtomicOutput::AtomicOutput(std::filesystem::path target) : target_(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = target_.filename();
  name += ".tmp-" + std::to_string(orvane_getpid()) + "-" + std::to_string(++counter);
  temp_ = target_.parent_path() / name;
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

std::expected<void, std::string> AtomicOutput::commit() {
  std::error_code error;
  std::filesystem::rename(temp_, target_, error);
  if (error) return std::unexpected(os_error_text(error));
  committed_ = true;
  return {};
}

}  // namespace orvane
