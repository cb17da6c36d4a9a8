// What the pdf_search tool finds: the places of a query in pages' texts, with a snippet each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace orvane::mcp {

struct SearchOptions {
  bool match_case = false;  // otherwise ASCII letters match in either case
  bool whole_word = false;  // the hit neither starts nor ends inside a word
  std::uint64_t max_hits = 50;
};

struct SearchHit {
  std::uint64_t page = 0;  // from 1
  std::string snippet;     // the hit with some 60 characters either side, white space collapsed
};

// The hits of `query` in `pages`, in page order and then in text order, appended to `hits` until
// it holds `options.max_hits`; true when a hit was left out for that limit. An empty query finds
// nothing.
bool find_hits(const std::vector<PageText>& pages, std::string_view query,
               const SearchOptions& options, std::vector<SearchHit>& hits);

}  // namespace orvane::mcp
