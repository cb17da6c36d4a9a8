// Tables written out as one CSV file each.
#include <fstream>
#include <system_error>

#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/tables/csv.h"

namespace orvane {

std::string table_csv(const Table& table) {
  return tables::csv_text(table.rows);
}

// Returns the names in table order, one per table: save_tables_csv pairs names[i] with tables[i]
// by index.
std::vector<std::string> table_file_names(const TablesResult& result, std::string_view stem) {
  std::vector<std::uint64_t> first_pages;
  for (const Table& t : result.tables) first_pages.push_back(t.first_page);
  return tables::csv_file_names(stem, first_pages, result.total_pages);
}

Outcome<std::vector<std::string>> save_tables_csv(const TablesResult& result,
                                                  const std::filesystem::path& dir,
                                                  std::string_view stem) {
  if (!dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error_of(ErrorKind::io, "Cannot create output dir: " + os_error_text(error));
  }
  const std::vector<std::string> names = table_file_names(result, stem);
  std::vector<std::string> written;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::filesystem::path target = dir / path_from_utf8(names[i]);
    if (auto saved = write_file_atomically(target, table_csv(result.tables[i])); !saved)
      return error_of(ErrorKind::io, "Failed saving table " + names[i] + ": " + saved.error());
    written.push_back(display_path(target));
  }
  return written;
}

}  // namespace orvane
