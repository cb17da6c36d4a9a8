// Rotating, removing, repeating and reordering the pages of a document on qpdf, which edits the
// document in place and so keeps everything the edit does not touch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/qpdf/rewrite.h"

namespace orvane::qpdf {

// The pages of the edited document: for each, the input page it shows (from 0; a page may come
// more than once) and the degrees added to its rotation (a multiple of 90).
struct PagePlan {
  std::vector<std::size_t> pages;
  std::vector<int> turns;  // one per entry of `pages`, or empty for none
};

struct EditFailure {
  enum class Stage { input, plan, saving };
  Stage stage = Stage::input;
  std::string message;     // qpdf's message, the plan's, or the file system's
  bool repairable = true;  // for Stage::input: false when another reader would fail the same way
  bool password = false;   // for Stage::input: the password given (or none) does not open it
  bool bound = false;      // for Stage::input: the document breaks one of the engine's bounds
};

struct EditDone {
  std::uint64_t input_pages = 0;
  std::uint64_t output_pages = 0;
};

// Makes the plan for a document of that many pages, or says why there is none.
using PlanMaker = std::function<std::expected<PagePlan, std::string>(std::uint64_t pages)>;

// Reads `source`, edits its pages by the plan `make_plan` gives and writes the result to `output`
// (through a temporary file) with its objects in object streams. Pages that the plan leaves out
// are removed with what points only at them: their bookmarks' destinations (and bookmarks without
// children), links and named destinations leading to them, their widgets' form fields. Page
// labels follow the pages. A repeated page gets annotations and fields of its own. An encrypted
// document is read with `password` and keeps its encryption. A file that lists more pages than
// `file_size` bytes can hold fails as damaged. Safe to call from several threads at once.
[[nodiscard]] std::expected<EditDone, EditFailure> edit_pages(
    const RewriteSource& source, const std::string& name, const std::string& password,
    std::uint64_t file_size, const PlanMaker& make_plan, const std::filesystem::path& output);

}  // namespace orvane::qpdf
