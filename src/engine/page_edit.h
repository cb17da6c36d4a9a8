// What rotate, delete and reorder share: the input read, edited on qpdf by a plan, written to
// the output, and the record made.
#pragma once

#include <filesystem>

#include "engine/engine.h"
#include "engine/qpdf/page_edit.h"

namespace orvane {

// Edits `file` into `output` by the plan `make_plan` gives for the document's page count; a
// file that qpdf cannot read is retried from MuPDF's repaired copy. The plan's error is the
// operation's error as it is, of kind invalid_request; `changed` becomes the record's
// changed_pages.
// Errors: "Failed to open PDF: ...", the plan's, "Failed to save PDF: ...",
// "Cannot read saved file: ...".
[[nodiscard]] Outcome<PagesResult> edit_pdf_pages(const std::filesystem::path& file,
                                                  const std::filesystem::path& output,
                                                  const RunOptions& options,
                                                  const qpdf::PlanMaker& make_plan,
                                                  const std::uint64_t& changed);

// "No page selected: "<ranges>" selects none of the N pages".
[[nodiscard]] std::string no_page_selected(const std::string& ranges, std::uint64_t total);

}  // namespace orvane
