// The workers of one extraction: how many a document is worth, and how a worker after the first
// gets its own copy of the document and its pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/source_pages.h"
#include "engine/extract/page_queue.h"
#include "engine/mupdf/context.h"
#include "platform/platform.h"

namespace orvane::extraction {

// Where the first worker's document keeps its pages, for the workers after it: each page by its
// object number, when the page tree lists every page by reference and the cross-reference table
// was read from the file as it stands (not rebuilt).
struct PageLayout {
  int objects = 0;                         // length of the cross-reference table
  std::vector<std::pair<int, int>> pages;  // object and generation numbers
};

// The layout of `doc`'s pages as `source` read them; nullopt when the workers after the first
// must read the page tree themselves.
std::optional<PageLayout> layout_of(fz_context* ctx, pdf_document* doc,
                                    const pdfcopy::SourcePages& source);

// The page objects of `source`, in page order.
std::vector<pdf_obj*> page_objects(const pdfcopy::SourcePages& source);

// A worker after the first: its own copy of the document in a context that shares nothing with
// any other (a clone would make every allocation of all workers wait on one lock: two cloned
// workers ran slower than one), with memory of its own. It works only on the very file the first
// one read: if the file was replaced or changed meanwhile, or cannot be opened, it takes no pages
// and the others do them.
void help(const std::filesystem::path& file, const platform::FileIdentity& identity,
          const std::string& password, std::size_t pages, const std::optional<PageLayout>& layout,
          PageQueue& queue, std::size_t id);

// How many workers share `pages` pages of a file of `bytes` bytes (the worker budget may grant
// fewer): one per few pages or per few megabytes of file, and never more than eight (each
// holds its own copy of the document and its fonts).
std::size_t workers_for(std::size_t pages, std::uint64_t bytes);

}  // namespace orvane::extraction
