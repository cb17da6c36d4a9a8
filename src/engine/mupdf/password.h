// Opening documents that need the password the user gave.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/mupdf/document.h"

namespace orvane::mupdf {

inline constexpr std::string_view k_wrong_password = "the password is not correct";

// Nothing to do when `doc` opens without a password. Otherwise authenticates it with `password`:
// the error is `needs_password` when none was given, k_wrong_password when it does not open it.
[[nodiscard]] std::expected<void, std::string> unlock(fz_context* ctx, pdf_document* doc,
                                                      const std::string& password,
                                                      std::string_view needs_password);

// open_document, then unlock.
[[nodiscard]] std::expected<Document, std::string> open_unlocked(fz_context* ctx,
                                                                 const std::filesystem::path& path,
                                                                 const std::string& password,
                                                                 std::string_view needs_password);

}  // namespace orvane::mupdf
