#include "mcp/read_text.h"
#include "mcp/search.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

// Pages read at a time: between two batches the call can be cancelled and tells its progress.
constexpr std::size_t k_batch_pages = 16;

nlohmann::json search_schema(Protocol /*protocol*/) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the PDF file")},
       {"query", property("string", "The text to find")},
       {"pages", property("string",
                          "Optional pages to search (e.g. '1-3, 5', '8-'); every page when left "
                          "out")},
       {"match_case", property("boolean",
                               "Letters must match in case too (default false: 'Total' finds "
                               "'TOTAL')")},
       {"whole_word", property("boolean",
                               "Only hits that are whole words, not parts of longer ones (default "
                               "false)")},
       {"max_hits", property("integer", "Most hits to return (default 50)")}});
  add_common_properties(properties, Effect::reads);
  return strict_object_schema(std::move(properties), {"file", "query"});
}

nlohmann::json search_output_schema() {
  nlohmann::json hit = object_schema(
      nlohmann::json::object({{"page", property("integer", "Page of the hit, from 1")},
                              {"snippet", property("string", "The hit with the text around it")}}),
      {"page", "snippet"});
  nlohmann::json hits = property("array", "The hits in page order");
  hits["items"] = std::move(hit);
  return object_schema(
      nlohmann::json::object(
          {{"query", property("string", "The text searched for")},
           {"total_pages", property("integer", "Pages of the document")},
           {"pages_searched", property("integer", "Pages searched")},
           {"hit_count", property("integer", "Hits returned")},
           {"truncated", property("boolean", "More hits are left out past max_hits")},
           {"hits", std::move(hits)},
           {"note", property("string", "How to find the hits left out")}}),
      {"query", "total_pages", "pages_searched", "hit_count", "truncated", "hits"});
}

}  // namespace

Tool pdf_search_tool() {
  return {
      "pdf_search",
      "Search a PDF",
      "Finds a text in a PDF: the page numbers of its hits, each with a short snippet around it, "
      "up to max_hits. Read a page whole with pdf_read_text",
      Effect::reads,
      search_schema,
      [](const Arguments& args) -> ToolOutcome {
        auto file = input_path(args, "file");
        if (!file) return std::unexpected(file.error());
        const std::string query = args.text("query").value_or(std::string());
        if (query.empty()) return std::unexpected(argument_error("`query` is empty: give a text"));
        const auto max_hits = args.count("max_hits", 50);
        if (!max_hits) {
          return std::unexpected(argument_error("`max_hits` must be a whole number above 0"));
        }
        const RunOptions options = [&] {
          RunOptions o = run_options(args);
          o.progress = nullptr;  // progress is told per batch below
          return o;
        }();
        const auto info = inspect_pdf(*file, options);
        if (!info) {
          return std::unexpected(
              engine_error("PDF search error: ", info.error(), args, "file", nullptr));
        }
        const std::optional<std::string> selection = args.text("pages");
        const auto chosen = parse_pages(selection, "pages", info->total_pages);
        if (!chosen) return std::unexpected(chosen.error());
        const std::vector<std::uint64_t>& pages = *chosen;

        SearchOptions search;
        search.match_case = args.flag("match_case");
        search.whole_word = args.flag("whole_word");
        search.max_hits = *max_hits;
        std::vector<SearchHit> hits;
        bool truncated = false;
        std::uint64_t searched = 0;
        std::uint64_t last_page = 0;
        for (std::size_t at = 0; at < pages.size() && !truncated; at += k_batch_pages) {
          if (args.cancelled()) break;
          std::vector<std::uint64_t> batch(pages.begin() + static_cast<std::ptrdiff_t>(at),
                                           pages.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               pages.size(), at + k_batch_pages)));
          const auto text = extract_document_text(*file, page_range_text(batch), options);
          if (!text) {
            return std::unexpected(
                engine_error("PDF search error: ", text.error(), args, "file", nullptr));
          }
          truncated = find_hits(text->pages, query, search, hits);
          searched += batch.size();
          last_page = hits.empty() ? 0 : hits.back().page;
          if (args.context().progress) args.context().progress(searched, pages.size());
        }

        nlohmann::json found = nlohmann::json::array();
        for (const SearchHit& hit : hits) {
          found.push_back(nlohmann::json::object({{"page", hit.page}, {"snippet", hit.snippet}}));
        }
        nlohmann::json record = nlohmann::json::object({{"query", query},
                                                        {"total_pages", info->total_pages},
                                                        {"pages_searched", searched},
                                                        {"hit_count", hits.size()},
                                                        {"truncated", truncated},
                                                        {"hits", std::move(found)}});
        if (truncated) {
          std::vector<std::uint64_t> rest;
          for (const std::uint64_t page : pages) {
            if (page >= last_page) rest.push_back(page);
          }
          record["note"] = "Stopped at max_hits " + std::to_string(*max_hits) +
                           ". For the hits after these, call again with pages \"" +
                           page_range_text(rest) + "\" (page " + std::to_string(last_page) +
                           " from its beginning), or with a larger max_hits.";
        }
        return record_result(std::move(record));
      },
      search_output_schema,
      /*modern_only=*/true};
}

}  // namespace orvane::mcp
