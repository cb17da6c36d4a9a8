// Record JSON of render, rotate, delete and reorder.
#include <nlohmann/json.hpp>

#include "engine/engine.h"

namespace orvane {
namespace {

using nlohmann::ordered_json;

ordered_json to_json(const RenderResult& r) {
  return {{"source_file", r.source_file}, {"generated_files", r.generated_files},
          {"total_pages", r.total_pages}, {"dpi", r.dpi},
          {"format", r.format},           {"elapsed_ms", r.elapsed_ms}};
}

ordered_json to_json(const PagesResult& r) {
  return {{"source_file", r.source_file},     {"output_file", r.output_file},
          {"input_pages", r.input_pages},     {"total_pages", r.total_pages},
          {"changed_pages", r.changed_pages}, {"output_size_bytes", r.output_size_bytes},
          {"elapsed_ms", r.elapsed_ms}};
}

std::string dump(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_compact_json(const RenderResult& record) {
  return dump(to_json(record), -1);
}
std::string to_compact_json(const PagesResult& record) {
  return dump(to_json(record), -1);
}
std::string to_indented_json(const RenderResult& record) {
  return dump(to_json(record), 2);
}
std::string to_indented_json(const PagesResult& record) {
  return dump(to_json(record), 2);
}

}  // namespace orvane
