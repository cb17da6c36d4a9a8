#include <algorithm>

#include "mcp/read_text.h"
#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json read_text_schema(Protocol protocol) {
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the PDF file")},
       {"pages", pages_property()},
       {"max_chars", property("integer", "Most characters of text to return (default 100000)")},
       {"password", property("string", "Password of an encrypted PDF that needs one to open")},
       {"ocr", ocr_property()}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file"});
  properties["max_chars"]["description"] = "Most characters of text to return (default 40000)";
  return strict_object_schema(std::move(properties), {"file"});
}

// Pages read at a time: between two batches the call can be cancelled and tells its progress.
constexpr std::size_t k_batch_pages = 16;

std::uint64_t characters_in(std::string_view utf8) {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      utf8, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// Reads the chosen pages a batch at a time, and only until their text alone passes `max_chars`:
// the pages after that are never read, only named in the answer as the ones to ask for next.
ToolOutcome read_in_batches(const Arguments& args, const std::filesystem::path& file,
                            std::uint64_t max_chars) {
  RunOptions options = run_options(args);
  options.progress = nullptr;  // progress is told per batch
  options.ocr = ocr_choice(args);
  const auto info = inspect_pdf(file, options);
  if (!info) {
    return std::unexpected(engine_error("PDF read error: ", info.error(), args, "file", nullptr));
  }
  const auto chosen = parse_pages(args.text("pages"), "pages", info->total_pages);
  if (!chosen) return std::unexpected(chosen.error());

  DocumentText gathered;
  gathered.record.total_pages = info->total_pages;
  std::uint64_t characters = 0;
  std::size_t at = 0;
  while (at < chosen->size() && characters <= max_chars) {
    if (args.cancelled()) return std::unexpected(ToolError{-32800, "Request cancelled", {}});
    const std::size_t end = std::min(chosen->size(), at + k_batch_pages);
    const std::vector<std::uint64_t> batch(chosen->begin() + static_cast<std::ptrdiff_t>(at),
                                           chosen->begin() + static_cast<std::ptrdiff_t>(end));
    auto part = extract_document_text(file, page_range_text(batch), options);
    if (!part) {
      return std::unexpected(engine_error("PDF read error: ", part.error(), args, "file", nullptr));
    }
    for (PageText& page : part->pages) {
      characters += characters_in(page.text);
      gathered.pages.push_back(std::move(page));
    }
    at = end;
    if (args.context().progress) args.context().progress(at, chosen->size());
  }
  // The text read passes the limit, so the answer stops inside it and names these pages next.
  for (; at < chosen->size(); ++at) gathered.pages.push_back({(*chosen)[at], true, ""});
  return text_result(render_read_text(gathered, max_chars));
}

}  // namespace

Tool pdf_read_text_tool() {
  return {
      "pdf_read_text",
      "Read a PDF's text",
      "Reads the text of a PDF for you to work with: every page, or the pages given, each after a "
      "marker line, up to max_chars characters; when the text stops at that limit, the answer "
      "says which pages to ask for next. Scanned pages without a text layer give text with ocr: "
      "true",
      Effect::reads,
      read_text_schema,
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file")) {
          return std::unexpected(ToolError{-32602, invalid_path_message("file"), {}});
        }
        const auto max_chars =
            args.count("max_chars", args.modern() ? k_bounded_max_chars : k_default_max_chars);
        if (!max_chars) {
          return std::unexpected(
              argument_error("Invalid 'max_chars': give a whole number of characters above 0"));
        }
        if (args.modern()) {
          auto file = input_path(args, "file");
          if (!file) return std::unexpected(file.error());
          return read_in_batches(args, *file, *max_chars);
        }
        RunOptions options = run_options(args);
        options.ocr = ocr_choice(args);
        const auto text = extract_document_text(args.path("file"), args.text("pages"), options);
        if (!text) {
          return std::unexpected(
              engine_error("PDF read error: ", text.error(), args, "file", nullptr));
        }
        return text_result(render_read_text(*text, *max_chars));
      }};
}

}  // namespace orvane::mcp
