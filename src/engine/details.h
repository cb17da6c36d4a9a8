// What a reader wants to know of a document before reading it: its information dictionary, the
// sizes of its pages, the first levels of its outline, its password and permissions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace orvane {

struct PageSizeGroup {
  double width_pt = 0;  // as shown: rotation and the user unit applied, rounded to 0.1 pt
  double height_pt = 0;
  std::vector<std::uint64_t> pages;  // from 1, ascending
};

struct OutlineEntry {
  std::uint32_t level = 1;            // 1 for the top level
  std::string title;                  // valid UTF-8
  std::optional<std::uint64_t> page;  // from 1; absent for a link out of the document
};

struct DocumentDetails {
  bool needs_password = false;  // and none was given: nothing below is read then
  bool encrypted = false;
  // Of an encrypted document, what its permissions allow (an unencrypted one allows everything).
  bool may_print = true;
  bool may_copy = true;
  bool may_edit = true;
  bool may_annotate = true;
  // The information dictionary's entries that are set, as (key, value): title, author, subject,
  // keywords, creator, producer, creation_date, modification_date, in that order.
  std::vector<std::pair<std::string, std::string>> info;
  std::vector<PageSizeGroup> page_sizes;  // in the order of their first page
  std::vector<OutlineEntry> outline;      // the first two levels, in order, at most 200 entries
  bool outline_truncated = false;
};

// The details of `file`. A file that needs a password and got none answers needs_password alone.
// Errors: "Failed to open PDF: ...".
[[nodiscard]] Outcome<DocumentDetails> describe_pdf(const std::filesystem::path& file,
                                                    const RunOptions& options = {});

}  // namespace orvane
