// Temporary files that an earlier dashboard left behind (killed in the middle of a request).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace orvane::ui {

// Removes from `directory` the files named prefix + process id + "_" + number + extension (one of
// `prefixes`, a ".xyz" extension of letters) that are regular files of this user, and the
// directories named prefix + process id + "_" + number + "_" + letters or digits (a request's
// private directory, with all it holds) that are this user's, whose process is no longer running
// and that were last written more than `min_age` ago. Another running
// dashboard's files are never touched. Returns how many were removed; errors are skipped.
std::size_t remove_stale_files(const std::filesystem::path& directory,
                               std::span<const std::string_view> prefixes,
                               std::chrono::seconds min_age);

}  // namespace orvane::ui
