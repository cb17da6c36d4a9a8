// Request bodies kept on disk as they arrive, and reading them back wherever they are kept: a
// body of any size costs the server a file in a private temporary directory, not memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/private_dir.h"

namespace orvane::ui {

struct HttpRequest;

// The prefix of the private directories that hold request bodies while they arrive.
inline constexpr std::string_view k_body_file_prefix = "orvane_body_";

// Why a body cannot be kept.
enum class BodyFailure {
  no_space,  // the disk has too little room for it (answered 507)
  failed,    // anything else (answered 500)
};

// One request body on disk: a file "body" in a private directory (0700; the file 0600), both
// removed when the last holder lets go. Written by one thread, then read by any.
class BodyFile {
 public:
  // A new, empty body file for a body that declares `declared` bytes. Refused with no_space when
  // the disk, less what bodies still arriving have declared and not yet written, would keep fewer
  // than `keep_free` bytes once this one is written.
  [[nodiscard]] static std::expected<std::shared_ptr<BodyFile>, BodyFailure> create(
      std::uint64_t declared, std::uint64_t keep_free);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // Appends `bytes`; the failure once a write fails (then every later append fails too).
  [[nodiscard]] std::expected<void, BodyFailure> append(std::span<const char> bytes);
  // Closes the file for writing: what was appended is then all on disk (or the failure).
  [[nodiscard]] std::expected<void, BodyFailure> finish();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::uint64_t size() const { return written_; }

  // Moves the finished file to `target` (a new name on the same file system); false when it
  // cannot. The body has no file afterwards.
  [[nodiscard]] bool move_to(const std::filesystem::path& target);

 private:
  BodyFile(PrivateDirectory directory, std::filesystem::path path, std::FILE* file,
           std::uint64_t declared);
  void release_reservation();

  PrivateDirectory directory_;
  std::filesystem::path path_;
  std::FILE* file_;
  std::uint64_t declared_;
  std::uint64_t written_ = 0;
  std::uint64_t reserved_;  // of the declared bytes, those not yet written
  bool failed_ = false;
};

// Reads a body by ranges, from memory or from its file. Not thread-safe.
class BodyReader {
 public:
  explicit BodyReader(std::string_view bytes);
  explicit BodyReader(const std::filesystem::path& file);
  // The body of `request`, wherever it is kept.
  explicit BodyReader(const HttpRequest& request);
  ~BodyReader();
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // False when the file could not be opened.
  [[nodiscard]] bool ok() const { return !failed_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset` (fewer at the end); nullopt when reading fails.
  [[nodiscard]] std::optional<std::string> read(std::uint64_t offset, std::size_t count);
  // Writes `length` bytes from `offset` into a new private file `path`; false when it cannot
  // (nothing is then left behind).
  [[nodiscard]] bool copy_to(std::uint64_t offset, std::uint64_t length,
                             const std::filesystem::path& path);

 private:
  void open(const std::filesystem::path& file);

  std::string_view bytes_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// The length of `request`'s body, wherever it is kept.
[[nodiscard]] std::uint64_t body_size(const HttpRequest& request);

// Stores the body of `request` as the new private file `path`: its file moved there when it has
// one (so a large upload is never copied), its bytes written otherwise. False when it cannot.
[[nodiscard]] bool store_body(const HttpRequest& request, const std::filesystem::path& path);

}  // namespace orvane::ui
