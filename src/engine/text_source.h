// The document that extract and the table finder read, opened the same way for both.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/error.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/pooled_document.h"
#include "platform/platform.h"

namespace orvane {

struct TextSource {
  platform::FileIdentity identity;  // the regular file that was read
  mupdf::Context ctx;
  mupdf::Document doc;  // declared after its context: destroyed before it
};

// `file` opened in a context of its own and unlocked with `password` (none: the document must not
// need one). The context takes no locks: it is for one thread. The error says why in words, with
// its kind: not a regular file, not a PDF, damaged beyond repair, "the document is encrypted and
// needs a password", the wrong password.
[[nodiscard]] std::expected<TextSource, Error> open_text_source(const std::filesystem::path& file,
                                                                const std::string& password);

struct PooledTextSource {
  platform::FileIdentity identity;  // the regular file that was read
  mupdf::PooledDocument pooled;
};

// As open_text_source, in a context whose memory comes from a pool of its own.
[[nodiscard]] std::expected<PooledTextSource, Error> open_pooled_text_source(
    const std::filesystem::path& file, const std::string& password);

}  // namespace orvane
