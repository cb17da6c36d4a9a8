// The compress operation's rewrite of a whole document on qpdf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/images/image_streams.h"

namespace orvane::qpdf {

struct RewriteFailure {
  std::string message;     // qpdf's message, or the file system's
  bool repairable = true;  // false when another reader would fail the same way (a password)
  bool saving = false;     // the output could not be written: the document itself was read
};

// A document to rewrite: its bytes in memory, or else a file open for reading; and new streams
// for some of its images (not owned; null for the lossless rewrite), each put in place of the
// image it names when that is still the image it was made from and the new stream is shorter.
// With images (even none), the deflate work is spread over up to k_most_threads threads whatever
// the document's size; the bytes written are the same on any number of threads.
struct RewriteSource {
  std::string_view bytes;
  std::FILE* file = nullptr;
  const std::vector<images::NewImageStream>* images = nullptr;
  // The process ends once this rewrite is done (a command line's only one): a rewrite that
  // succeeds leaves its document's memory to the system instead of freeing it. Never for a
  // caller that goes on (the dashboard, MCP, batch runs, image modes' several attempts).
  bool process_ends = false;
};

// The document `source` written anew to `output`, losslessly and as small as this engine makes it:
// streams deflated at libdeflate's best practical level, identical streams stored once, the other
// objects packed into object streams. The output goes straight to a temporary file beside
// `output` and replaces it only when it is smaller than `limit` bytes: true then, false when the
// rewrite was not smaller (`output` is left alone). `name` is the document's name in qpdf's
// messages; an encrypted document is read with `password` (when not empty) and keeps its
// encryption. Uses the cores of the machine for the deflate work; safe to call from several threads
// at once.
[[nodiscard]] std::expected<bool, RewriteFailure> rewrite_smaller(
    const RewriteSource& source, const std::string& name, const std::string& password,
    const std::filesystem::path& output, std::uint64_t limit);

}  // namespace orvane::qpdf
