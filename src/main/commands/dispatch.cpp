#include <variant>

#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {
namespace {

// Each subcommand's function, by the type of its parsed command.
template <typename... Runs>
struct Table : Runs... {
  using Runs::operator()...;
};

}  // namespace

int run_command(const Cli& cli, bool colour) {
  if (!cli.command) return run_ui(UiCommand{effective_port(cli)}, colour);
  const Table table{
      [&](const UiCommand& ui) { return run_ui(ui, colour); },
      [&](const MergeCommand& merge) { return run_merge(merge, colour); },
      [&](const SplitCommand& split) { return run_split(split, colour); },
      [&](const CompressCommand& compress) { return run_compress(compress, colour); },
      [&](const ExtractCommand& extract) { return run_extract(extract, colour); },
      [&](const TablesCommand& tables) { return run_tables(tables, colour); },
      [&](const InfoCommand& info) { return run_info(info, colour); },
      [&](const McpCommand& mcp) { return run_mcp(mcp, colour); },
      [&](const OcrCommand& ocr) { return run_ocr(ocr, colour); },
      [&](const RenderCommand& render) { return run_render(render, colour); },
      [&](const RotateCommand& rotate) { return run_rotate(rotate, colour); },
      [&](const DeleteCommand& remove) { return run_delete(remove, colour); },
      [&](const ReorderCommand& reorder) { return run_reorder(reorder, colour); },
  };
  // The password is read (a file, a prompt, the environment) once the command line is parsed.
  CliCommand command = *cli.command;
  std::string unread;
  std::visit(
      [&](auto& parsed) {
        if constexpr (requires { parsed.options.password_file; }) {
          if (auto read = resolve_password(parsed.options); !read) unread = read.error();
        }
      },
      command);
  if (!unread.empty()) {
    print_err(render_error_line(unread, colour));
    return 1;
  }
  return std::visit(table, command);
}

}  // namespace orvane::cli
