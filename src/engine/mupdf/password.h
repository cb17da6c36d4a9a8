// Opening documents that need the password the user gave.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/mupdf/document.h"

namespace orvane::mupdf {

// Nothing to do when `doc` opens without a password. Otherwise authenticates it with `password`:
// the error is `needs_password` (kind needs_password) when none was given, "the password is not
// correct" (kind wrong_password) when it does not open it.
[[nodiscard]] std::expected<void, Error> unlock(fz_context* ctx, pdf_document* doc,
                                                const std::string& password,
                                                std::string_view needs_password);

// open_document, then unlock.
[[nodiscard]] std::expected<Document, Error> open_unlocked(fz_context* ctx,
                                                           const std::filesystem::path& path,
                                                           const std::string& password,
                                                           std::string_view needs_password);

// The error of a password that does not open a document.
[[nodiscard]] Error wrong_password();

}  // namespace orvane::mupdf
