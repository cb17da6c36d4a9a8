// A directory of the temporary directory that only this process's user can enter, removed with
// everything in it when its owner goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::ui {

class PrivateDirectory {
 public:
  // Creates prefix + pid + "_" + a unique part in the temporary directory, owner-only (0700),
  // never an existing directory or link. nullopt when it cannot be created.
  [[nodiscard]] static std::optional<PrivateDirectory> create(std::string_view prefix);

  PrivateDirectory(PrivateDirectory&& other) noexcept;
  PrivateDirectory& operator=(PrivateDirectory&&) = delete;
  PrivateDirectory(const PrivateDirectory&) = delete;
  ~PrivateDirectory();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A file name made from what a browser says a file is called: its last component, without
// control characters, valid UTF-8, at most 200 bytes; `fallback` when nothing usable is left.
[[nodiscard]] std::string safe_file_name(std::string_view name, std::string_view fallback);

}  // namespace orvane::ui
