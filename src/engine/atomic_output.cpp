#include "engine/atomic_output.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "engine/files.h"
#include "platform/platform.h"

namespace orvane {
namespace {

std::string errno_text(int error) {
  return os_error_text(std::error_code(error, std::generic_category()));
}

}  // namespace

AtomicOutput::AtomicOutput(std::filesystem::path target) : target_(std::move(target)) {}

AtomicOutput::~AtomicOutput() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

std::expected<std::FILE*, std::string> AtomicOutput::open() {
  const auto refuse = [&](const std::string& why) {
    return std::unexpected("cannot open file '" + platform::display_path(target_) + "': " + why);
  };
  if (const auto existing = platform::file_identity(target_)) {
    if (existing->kind != platform::FileIdentity::Kind::regular)
      return refuse("it exists and is not a regular file");
    // The rename would replace it all the same: only the directory's permission counts there.
    if (platform::is_read_only(target_)) return refuse("it is read-only");
    final_mode_ = existing->mode;
    replaces_ = true;
  } else {
    final_mode_ = platform::new_file_mode();
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path name = target_.filename();
    name += ".tmp-" + platform::random_hex();
    temp_ = target_.parent_path() / name;
    errno = 0;
    file_ = platform::create_private_stream(temp_);
    if (file_ != nullptr) return file_;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temp_.clear();
  return refuse(errno_text(error));
}

std::expected<void, std::string> AtomicOutput::commit() {
  if (file_ == nullptr) return std::unexpected(errno_text(EBADF));
  std::FILE* file = std::exchange(file_, nullptr);
  // A file replaced is on the disk before its name moves: a power cut leaves the old or the new.
  const bool flushed = std::fflush(file) == 0 && platform::set_file_mode(file, final_mode_) &&
                       (!replaces_ || platform::sync_file(file));
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) return std::unexpected(errno_text(flush_error));
  if (!closed) return std::unexpected(errno_text(errno));
  std::error_code error;
  std::filesystem::rename(temp_, target_, error);
  if (error) return std::unexpected(os_error_text(error));
  committed_ = true;
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes) {
  AtomicOutput out(target);
  const auto file = out.open();
  if (!file) return std::unexpected(file.error());
  if (std::fwrite(bytes.data(), 1, bytes.size(), *file) != bytes.size())
    return std::unexpected(errno_text(errno));
  return out.commit();
}

}  // namespace orvane
