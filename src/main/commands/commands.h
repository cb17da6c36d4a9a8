// One function per subcommand, each in a file of its own; run_command picks the one the command
// line asked for. Each prints what its command prints and returns the exit status.
#pragma once

#include <expected>
#include <string>

#include "engine/engine.h"
#include "main/cli.h"

namespace orvane::cli {

[[nodiscard]] int run_ui(const UiCommand& ui, bool colour);
[[nodiscard]] int run_merge(const MergeCommand& merge, bool colour);
[[nodiscard]] int run_split(const SplitCommand& split, bool colour);
[[nodiscard]] int run_compress(const CompressCommand& compress, bool colour);
[[nodiscard]] int run_extract(const ExtractCommand& extract, bool colour);
[[nodiscard]] int run_tables(const TablesCommand& tables, bool colour);
[[nodiscard]] int run_info(const InfoCommand& info, bool colour);
[[nodiscard]] int run_mcp(const McpCommand& mcp, bool colour);
[[nodiscard]] int run_ocr(const OcrCommand& ocr, bool colour);

// The engine's OCR options for `choice`.
[[nodiscard]] OcrOptions ocr_options(const OcrChoice& choice);
[[nodiscard]] int run_render(const RenderCommand& render, bool colour);
[[nodiscard]] int run_rotate(const RotateCommand& rotate, bool colour);
[[nodiscard]] int run_delete(const DeleteCommand& remove, bool colour);
[[nodiscard]] int run_reorder(const ReorderCommand& reorder, bool colour);

// Where the password comes from, in `options.password` once read: -P TEXT; -P -, asked for on the
// terminal without echo (else the first line of standard input); --password-file FILE, its first
// line; otherwise the environment variable ORVANE_PDF_PASSWORD. The error names the source that
// could not be read, never the password.
[[nodiscard]] std::expected<void, std::string> resolve_password(ResultOptions& options);

// The command of `cli`; without one, the dashboard on the effective port.
[[nodiscard]] int run_command(const Cli& cli, bool colour);

}  // namespace orvane::cli
