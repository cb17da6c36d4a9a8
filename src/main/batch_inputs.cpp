#include "main/batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "engine/engine.h"

namespace orvane::cli {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool hidden(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with('.');
}

bool pdf_name(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".pdf";
}

std::expected<void, std::string> add_folder(const std::filesystem::path& folder,
                                            std::vector<std::filesystem::path>& files) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  const auto failed = [&] {
    return std::unexpected("Cannot read folder " + display_path(folder) + ": " + error.message());
  };
  if (error) return failed();
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return failed();
    entries.push_back(it->path());
  }
  if (error) return failed();
  std::ranges::sort(entries);
  for (const std::filesystem::path& entry : entries) {
    if (hidden(entry)) continue;
    const auto status = std::filesystem::symlink_status(entry, error);
    if (error) return failed();
    if (std::filesystem::is_directory(status)) {
      if (auto added = add_folder(entry, files); !added) return added;
    } else if (std::filesystem::is_regular_file(status) && pdf_name(entry)) {
      files.push_back(entry);
    }
  }
  return {};
}

std::filesystem::path normal(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
  if (error) absolute = std::filesystem::absolute(path, error);
  return absolute.lexically_normal();
}

}  // namespace

bool several_inputs(const BatchOptions& batch) {
  return batch.inputs.size() > 1 || std::ranges::any_of(batch.inputs, is_folder);
}

bool runs_as_batch(const BatchOptions& batch) {
  return several_inputs(batch) || batch.skip_existing || batch.shard.has_value();
}

std::expected<std::vector<std::filesystem::path>, std::string> expand_inputs(
    const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& input : inputs) {
    if (!is_folder(input)) {
      files.push_back(input);
    } else if (auto added = add_folder(input, files); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return files;
}

std::vector<std::size_t> shard_positions(std::size_t count, const std::optional<Shard>& shard) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < count; ++i) {
    if (!shard || i % shard->count == shard->index) positions.push_back(i);
  }
  return positions;
}

std::optional<std::string> find_collision(const std::vector<Claims>& claims) {
  std::map<std::filesystem::path, const std::filesystem::path*> inputs;
  for (const Claims& c : claims) inputs.emplace(normal(c.input), &c.input);
  std::map<std::filesystem::path, const std::filesystem::path*> written;
  for (const Claims& c : claims) {
    for (const std::filesystem::path& output : c.outputs) {
      const std::filesystem::path key = normal(output);
      if (const auto input = inputs.find(key); input != inputs.end()) {
        return "The output of " + display_path(c.input) + " would replace the input " +
               display_path(*input->second) + ": " + display_path(output);
      }
      const auto [other, added] = written.emplace(key, &c.input);
      if (!added) {
        return "Inputs " + display_path(*other->second) + " and " + display_path(c.input) +
               " would both write " + display_path(output);
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvane::cli
