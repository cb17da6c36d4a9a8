// Record JSON and the path and text helpers shared by every front end.
#include <nlohmann/json.hpp>

#include "engine.h"
#include "text_stats.h"
#include "util.h"

namespace orvane {
namespace {

using nlohmann::ordered_json;

ordered_json to_json(const InfoResult& r) {
  return {{"file_name", r.file_name},
          {"total_pages", r.total_pages},
          {"file_size_bytes", r.file_size_bytes},
          {"pdf_version", r.pdf_version},
          {"is_encrypted", r.is_encrypted}};
}

ordered_json to_json(const MergeResult& r) {
  return {{"input_files_count", r.input_files_count},
          {"total_pages", r.total_pages},
          {"output_file", r.output_file},
          {"output_size_bytes", r.output_size_bytes},
          {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const SplitResult& r) {
  return {{"source_file", r.source_file},
          {"generated_files", r.generated_files},
          {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const CompressResult& r) {
  return {{"original_size_bytes", r.original_size_bytes},
          {"compressed_size_bytes", r.compressed_size_bytes},
          {"bytes_saved", r.bytes_saved},
          {"compression_ratio_percent", r.compression_ratio_percent},
          {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const ExtractResult& r) {
  return {{"total_pages", r.total_pages},
          {"character_count", r.character_count},
          {"word_count", r.word_count},
          {"text_preview", r.text_preview},
          {"elapsed_ms", r.elapsed_ms}};
}

// Strings in records are valid UTF-8 by construction; `replace` only guards against a slip.
std::string dump(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not valid.
std::size_t valid_sequence_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = valid_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The final component's text, or nullopt when it is not valid Unicode.
std::optional<std::string> unicode_text(const std::filesystem::path& component) {
#ifdef _WIN32
  const std::wstring& w = component.native();
  for (std::size_t i = 0; i < w.size(); ++i) {
    const wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  const std::u8string u8 = component.u8string();
  return std::string(u8.begin(), u8.end());
#else
  if (!is_valid_utf8(component.native())) return std::nullopt;
  return component.native();
#endif
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) {
#ifdef _WIN32
  // Lone surrogates become U+FFFD (append_utf8 replaces them); everything else converts exactly.
  std::string out;
  const std::wstring& w = path.native();
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
#else
  return to_valid_utf8(path.native());
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::filesystem::path trimmed = path;
  // "dir/" names "dir", as "dir" does.
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::filesystem::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return unicode_text(name);
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  return final_component(path).value_or(std::string(fallback));
}

std::string file_stem_or(const std::filesystem::path& path, std::string_view fallback) {
  const std::optional<std::string> text = final_component(path);
  if (!text) return std::string(fallback);
  const std::size_t dot = text->rfind('.');
  if (dot == std::string::npos || dot == 0) return *text;
  return text->substr(0, dot);
}

std::string to_compact_json(const InfoResult& record) { return dump(to_json(record), -1); }
std::string to_compact_json(const MergeResult& record) { return dump(to_json(record), -1); }
std::string to_compact_json(const SplitResult& record) { return dump(to_json(record), -1); }
std::string to_compact_json(const CompressResult& record) { return dump(to_json(record), -1); }
std::string to_compact_json(const ExtractResult& record) { return dump(to_json(record), -1); }
std::string to_indented_json(const InfoResult& record) { return dump(to_json(record), 2); }
std::string to_indented_json(const MergeResult& record) { return dump(to_json(record), 2); }
std::string to_indented_json(const SplitResult& record) { return dump(to_json(record), 2); }
std::string to_indented_json(const CompressResult& record) { return dump(to_json(record), 2); }
std::string to_indented_json(const ExtractResult& record) { return dump(to_json(record), 2); }

std::string error_json(std::string_view message) {
  return dump(ordered_json{{"error", to_valid_utf8(message)}}, -1);
}

}  // namespace orvane
