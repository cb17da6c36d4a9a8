#include "ui/body_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "ui/http.h"

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_copy_chunk = 256 * 1024;

// What the bodies still arriving have declared and not yet written: the disk must keep room for
// them, or two large uploads at once could each pass the check and then fill it together.
std::atomic<std::uint64_t> g_reserved_bytes{0};

BodyFailure failure_of(int error) {
  return error == ENOSPC ? BodyFailure::no_space : BodyFailure::failed;
}

}  // namespace

std::expected<std::shared_ptr<BodyFile>, BodyFailure> BodyFile::create(std::uint64_t declared,
                                                                       std::uint64_t keep_free) {
  auto directory = PrivateDirectory::create(k_body_file_prefix);
  if (!directory) return std::unexpected(BodyFailure::failed);
  std::error_code error;
  const fs::space_info space = fs::space(directory->path(), error);
  if (error) return std::unexpected(BodyFailure::failed);
  const std::uint64_t reserved = g_reserved_bytes.fetch_add(declared) + declared;
  const std::uint64_t needed = reserved + keep_free;
  if (needed < reserved || space.available < needed) {
    g_reserved_bytes -= declared;
    return std::unexpected(BodyFailure::no_space);
  }
  fs::path path = directory->path() / "body";
  std::FILE* file = platform::create_private_stream(path);
  if (file == nullptr) {
    g_reserved_bytes -= declared;
    return std::unexpected(BodyFailure::failed);
  }
  return std::shared_ptr<BodyFile>(
      new BodyFile(std::move(*directory), std::move(path), file, declared));
}

BodyFile::BodyFile(PrivateDirectory directory, fs::path path, std::FILE* file,
                   std::uint64_t declared)
    : directory_(std::move(directory)),
      path_(std::move(path)),
      file_(file),
      declared_(declared),
      reserved_(declared) {}

BodyFile::~BodyFile() {
  if (file_ != nullptr) std::fclose(file_);
  release_reservation();
}

void BodyFile::release_reservation() {
  g_reserved_bytes -= std::exchange(reserved_, 0);
}

std::expected<void, BodyFailure> BodyFile::append(std::span<const char> bytes) {
  if (failed_ || file_ == nullptr) return std::unexpected(BodyFailure::failed);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return std::unexpected(failure_of(errno));
  }
  written_ += bytes.size();
  const std::uint64_t done = std::min<std::uint64_t>(bytes.size(), reserved_);
  reserved_ -= done;
  g_reserved_bytes -= done;
  return {};
}

std::expected<void, BodyFailure> BodyFile::finish() {
  release_reservation();
  if (file_ == nullptr)
    return failed_ ? std::unexpected(BodyFailure::failed) : std::expected<void, BodyFailure>();
  std::FILE* file = std::exchange(file_, nullptr);
  const bool flushed = std::fflush(file) == 0;
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) failed_ = true;
  if (failed_) return std::unexpected(failure_of(!flushed ? error : errno));
  return {};
}

bool BodyFile::move_to(const fs::path& target) {
  if (file_ != nullptr || failed_ || path_.empty()) return false;
  std::error_code error;
  if (fs::exists(fs::symlink_status(target, error))) return false;
  fs::rename(path_, target, error);
  if (error) return false;
  path_.clear();
  return true;
}

BodyReader::BodyReader(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}

BodyReader::BodyReader(const fs::path& file) {
  open(file);
}

BodyReader::BodyReader(const HttpRequest& request)
    : bytes_(request.body), size_(request.body.size()) {
  if (request.body_file) open(request.body_file->path());
}

void BodyReader::open(const fs::path& file) {
  file_ = platform::open_read_stream(file);
  const auto length = file_ == nullptr ? std::nullopt : platform::file_length(file_);
  failed_ = !length;
  size_ = length.value_or(0);
}

BodyReader::~BodyReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> BodyReader::read(std::uint64_t offset, std::size_t count) {
  if (failed_) return std::nullopt;
  if (offset >= size_) return std::string();
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (file_ == nullptr) return std::string(bytes_.substr(static_cast<std::size_t>(offset), count));
  std::string bytes(count, '\0');
  if (!platform::seek_file(file_, offset) || std::fread(bytes.data(), 1, count, file_) != count) {
    return std::nullopt;
  }
  return bytes;
}

bool BodyReader::copy_to(std::uint64_t offset, std::uint64_t length, const fs::path& path) {
  if (failed_ || offset > size_ || length > size_ - offset) return false;
  if (file_ == nullptr) {
    return platform::create_private_file(path, bytes_.substr(static_cast<std::size_t>(offset),
                                                             static_cast<std::size_t>(length))) ==
           platform::CreateOutcome::created;
  }
  std::FILE* out = platform::create_private_stream(path);
  if (out == nullptr) return false;
  bool ok = platform::seek_file(file_, offset);
  std::vector<char> chunk(k_copy_chunk);
  while (ok && length > 0) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    ok = std::fread(chunk.data(), 1, count, file_) == count &&
         std::fwrite(chunk.data(), 1, count, out) == count;
    length -= count;
  }
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return ok;
}

std::uint64_t body_size(const HttpRequest& request) {
  return request.body_file ? request.body_file->size() : request.body.size();
}

bool store_body(const HttpRequest& request, const fs::path& path) {
  if (request.body_file) return request.body_file->move_to(path);
  return platform::create_private_file(path, request.body) == platform::CreateOutcome::created;
}

}  // namespace orvane::ui
