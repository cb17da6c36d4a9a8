// The compress operation's rewrite of a whole document on qpdf.
#pragma once

#include <expected>
#include <string>

namespace orvane::qpdf {

struct RewriteFailure {
  std::string message;     // qpdf's message
  bool repairable = true;  // false when another reader would fail the same way (a password)
};

// The document in `bytes` written anew, losslessly and as small as this engine makes it: streams
// deflated at libdeflate's best practical level, identical streams stored once, the other objects
// packed into object streams. `name` is the document's name in qpdf's messages; an encrypted
// document is read with `password` (when not empty) and keeps its encryption. Uses the cores of
// the machine for the deflate work; safe to call from several threads at once.
[[nodiscard]] std::expected<std::string, RewriteFailure> rewrite_smaller(
    const std::string& bytes, const std::string& name, const std::string& password = {});

}  // namespace orvane::qpdf
