/*
 * Derives file names and stems from paths and leaves text conversion to the platform layer.
 * file_name_or and file_stem_or build on final_component and so return the fallback when it has no
 * text to give. file_stem_path repeats its steps on the native string, so a name that cannot
 * become Unicode text still keeps its stem.
 */
#include "engine/paths.h"

#include "engine/engine.h"
#include "platform/platform.h"
#include "text/text.h"

namespace orvane {

std::string to_valid_utf8(std::string_view bytes) {
  return text::to_valid_utf8(bytes);
}

std::string display_path(const std::filesystem::path& path) {
  return platform::display_path(path);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return platform::path_from_utf8(text);
}

std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::filesystem::path trimmed = path;
  // "dir/" names "dir", as "dir" does.
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  // A root has no relative path, so the loop leaves it alone and its file name is empty here.
  const std::filesystem::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return platform::unicode_text(name);
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  return final_component(path).value_or(std::string(fallback));
}

std::filesystem::path file_stem_path(const std::filesystem::path& path, std::string_view fallback) {
  std::filesystem::path trimmed = path;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const std::filesystem::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return platform::path_from_utf8(fallback);
  const auto& native = name.native();
  const std::size_t dot = native.rfind(std::filesystem::path::value_type{'.'});
  // Only the last dot counts, and a leading one belongs to the name: "a.tar.gz" gives "a.tar",
  // ".profile" stays whole.
  if (dot == std::filesystem::path::string_type::npos || dot == 0) return name;
  return std::filesystem::path(native.substr(0, dot));
}

std::string file_stem_or(const std::filesystem::path& path, std::string_view fallback) {
  const std::optional<std::string> text = final_component(path);
  if (!text) return std::string(fallback);
  const std::size_t dot = text->rfind('.');
  if (dot == std::string::npos || dot == 0) return *text;
  return text->substr(0, dot);
}

}  // namespace orvane
