#include "main/reports.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "main/styled.h"

namespace orvane::cli {
namespace {

constexpr Style k_green{Colour::green};
constexpr Style k_cyan{Colour::cyan};
constexpr Style k_yellow{Colour::yellow};
constexpr Style k_bold{std::nullopt, true};
// The initialisers are positional, so the false for bold has to be there to reach the dimmed flag.
constexpr Style k_dimmed{std::nullopt, false, true};

// A name or a message as the terminal is given it: control characters (C0, DEL and C1) escaped
// as --json escapes them, so that a name can neither break a report line nor steer the terminal.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = 0x100;  // none
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(text[++i]);
    }
    if (code == 0x100) {
      out.push_back(text[i]);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\u{:04x}", code);
    }
  }
  return out;
}

std::string shown_path(const std::filesystem::path& path) {
  return shown(display_path(path));
}

// Builds a report line by line.
class Lines {
 public:
  explicit Lines(bool colour) : colour_(colour) {}

  // The width counts repetitions of the character before styling, so colour codes do not shorten
  // the visible rule. Like the other appenders it returns the builder for chaining.
  Lines& rule(char c, std::size_t width, const Style& style) {
    out_ += styled(std::string(width, c), style, colour_) + "\n";
    return *this;
  }
  // label + value (styled) + ending, one line.
  Lines& line(std::string_view label, std::string_view value, const Style& style,
              std::string_view ending = {}) {
    // Only the value is styled; the label and ending stay plain. To colour a whole line, callers
    // pass an empty label and put all the text in the value.
    out_ += std::string(label) + styled(value, style, colour_) + std::string(ending) + "\n";
    return *this;
  }
  // Adds no newline and no styling, so the text must bring its own line end.
  Lines& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  [[nodiscard]] bool colour() const { return colour_; }
  [[nodiscard]] std::string str() const { return out_; }

 private:
  bool colour_;
  std::string out_;
};

}  // namespace

// Integer division rounds down: 2047 bytes gives "1", and anything under 1024 gives "0".
std::string kb_whole(std::uint64_t bytes) {
  return std::to_string(bytes / 1024);
}

// Rounds to the nearest tenth instead of cutting off: 1536 bytes gives "1.5" and 1023 gives "1.0",
// where kb_whole would give "0".
std::string kb_one_decimal(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1024.0);
}

std::string two_decimals(double value) {
  return fmt::format("{:.2f}", value);
}

// Built before the dashboard starts serving, so the address shows the requested port, not one
// confirmed by a listening socket.
std::string render_banner(std::uint16_t port, bool colour) {
  Lines out(colour);
  out.rule('=', 80, k_cyan)
      .line("", "        \u26A1 NATIVE ORVANE PDF STUDIO (LOCAL EDITION) \u26A1",
            Style{Colour::green, true})
      .line(
          "",
          "     Zero-Cloud \u2022 Air-Gapped \u2022 Sub-20MB RAM \u2022 Orvane Native Architecture",
          k_yellow)
      .rule('=', 80, k_cyan)
      .line("\U0001F5A5\uFE0F  Web HUD Dashboard   : ", "http://127.0.0.1:" + std::to_string(port),
            Style{Colour::white, true})
      .line("\U0001F680 Features Active      : ",
            "Lightning Merge \u2022 Split \u2022 Smart Compress \u2022 Bank Table Extract",
            Style{Colour::bright_blue})
      .rule('-', 80, k_dimmed)
      .line("\U0001F449 Press Ctrl+C to terminate cleanly.", "", k_plain)
      .raw("\n");
  return out.str();
}

std::string render_error_line(std::string_view message, bool colour) {
  return styled("ERROR:", Style{Colour::red, true}, colour) + " " + shown(message) + "\n";
}

std::string render_merge_announcement(std::size_t input_count, const std::filesystem::path& output,
                                      bool colour) {
  return "\U0001F4D1 Merging " + styled(std::to_string(input_count), k_yellow, colour) +
         " PDF files into " + styled(shown_path(output), k_cyan, colour) + "...\n";
}

std::string render_merge_report(const MergeResult& r, bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("\u2705 Merge Completed in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Total Pages    : ", std::to_string(r.total_pages), k_bold)
      .line("Output Size    : ", kb_whole(r.output_size_bytes), k_cyan, " KB")
      .line("Output Saved   : ", shown(r.output_file), k_green)
      .rule('=', 60, k_green);
  return out.str();
}

std::string render_split_announcement(const std::filesystem::path& file,
                                      const std::filesystem::path& output_dir, bool colour) {
  return "\u2702\uFE0F Splitting " + styled(shown_path(file), k_cyan, colour) + " into directory " +
         styled(shown_path(output_dir), k_yellow, colour) + "...\n";
}

std::string render_split_report(const SplitResult& r, bool colour) {
  constexpr std::size_t k_listed = 5;
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("\u2705 Split Completed in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Generated Files: ", std::to_string(r.generated_files.size()), k_bold, " files");
  for (std::size_t i = 0; i < r.generated_files.size() && i < k_listed; ++i) {
    out.line("  \U0001F4C4 ", shown(r.generated_files[i]), k_plain);
  }
  if (r.generated_files.size() > k_listed) {
    out.line("  ... and ", std::to_string(r.generated_files.size() - k_listed), k_plain,
             " more files");
  }
  out.rule('=', 60, k_green);
  return out.str();
}

std::string render_compress_announcement(const std::filesystem::path& file, bool colour) {
  return "\U0001F5DC\uFE0F Compressing " + styled(shown_path(file), k_cyan, colour) + "...\n";
}

std::string render_compress_report(const CompressResult& r, const std::filesystem::path& output,
                                   bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("\u2705 Compression Completed in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Original Size  : ", kb_one_decimal(r.original_size_bytes), k_plain, " KB")
      .line("Compressed     : ", kb_one_decimal(r.compressed_size_bytes), k_plain, " KB")
      .line("Bytes Saved    : ",
            kb_one_decimal(r.bytes_saved) + " KB (" +
                fmt::format("{:.1f}", r.compression_ratio_percent) + "%)",
            k_plain);
  if (r.images) {
    const ImageSummary& images = *r.images;
    if (images.level == "lossless") {
      out.line("Images: ", "kept as they are (lossless)", k_plain);
    } else {
      out.line("Images: ",
               std::to_string(images.images_resampled) + " of " + std::to_string(images.images) +
                   " resampled to " + std::to_string(images.ppi) + " ppi",
               k_plain);
    }
    for (const std::string& note : images.notes) out.line("  \u26A0\uFE0F ", note, k_yellow);
    if (images.target_size_bytes) {
      const std::string target = kb_one_decimal(*images.target_size_bytes) + " KB";
      if (images.target_met) {
        out.line("Target Size    : ", target + " reached at " + images.level, k_green);
      } else {
        out.line("Target Size    : ",
                 target + " not reached, even at screen: this output is the smallest made",
                 k_yellow);
      }
    }
  }
  out.line("Output Saved   : ", shown_path(output), k_green).rule('=', 60, k_green);
  return out.str();
}

std::string render_ocr_announcement(const std::filesystem::path& file, bool colour) {
  return "\U0001F50E Reading the scanned pages of " + styled(display_path(file), k_cyan, colour) +
         "...\n";
}

std::string render_ocr_report(const OcrResult& r, bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("\u2705 OCR Completed in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Pages Read     : ", std::to_string(r.pages_read), k_plain,
            " of " + std::to_string(r.total_pages))
      .line("With Text Layer: ", std::to_string(r.pages_with_text), k_plain, " (left as they were)")
      .line("Words Added    : ", std::to_string(r.word_count), k_plain)
      .line("Original Size  : ", kb_one_decimal(r.original_size_bytes), k_plain, " KB")
      .line("Searchable PDF : ", kb_one_decimal(r.output_size_bytes), k_plain, " KB");
  for (const std::string& note : r.notes) out.line("\u26A0\uFE0F  ", note, k_yellow);
  out.line("Output Saved   : ", r.output_file, k_green).rule('=', 60, k_green);
  return out.str();
}

std::string render_extract_announcement(const std::filesystem::path& file, bool colour) {
  return "\U0001F4CA Extracting text & tables from " + styled(shown_path(file), k_cyan, colour) +
         "...\n";
}

// The preview goes in as one value, so any line breaks it holds appear unchanged between the
// rules.
std::string render_extract_report(const ExtractResult& r, bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("Total Pages    : ", std::to_string(r.total_pages), k_plain)
      .line("Word Count     : ", std::to_string(r.word_count), k_plain)
      .line("Character Count: ", std::to_string(r.character_count), k_plain)
      .line("Elapsed        : ", two_decimals(r.elapsed_ms), k_plain, " ms")
      .rule('-', 60, k_dimmed)
      .line("", r.text_preview, k_plain)
      .rule('=', 60, k_green);
  return out.str();
}

std::string render_tables_announcement(const std::filesystem::path& file,
                                       const std::filesystem::path& output_dir, bool colour) {
  const std::string dir = shown_path(output_dir);
  return "\U0001F9FE Extracting tables from " + styled(shown_path(file), k_cyan, colour) +
         (dir == "." ? std::string(" into the current directory")
                     : " into directory " + styled(dir, k_yellow, colour)) +
         "...\n";
}

std::string render_tables_report(const TablesResult& r, const std::vector<std::string>& files,
                                 bool colour) {
  constexpr std::size_t k_listed = 5;
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line("\u2705 Tables Extracted in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Tables Found   : ", std::to_string(r.tables.size()), k_bold)
      .line("Pages Scanned  : ",
            std::to_string(r.pages_scanned) + " of " + std::to_string(r.total_pages), k_plain);
  for (std::size_t i = 0; i < r.tables.size() && i < files.size() && i < k_listed; ++i) {
    const Table& t = r.tables[i];
    const std::size_t columns = t.rows.empty() ? 0 : t.rows.front().size();
    const std::string pages =
        t.first_page == t.last_page
            ? "page " + std::to_string(t.first_page)
            : "pages " + std::to_string(t.first_page) + "-" + std::to_string(t.last_page);
    out.line("  \U0001F4C4 ", shown(files[i]), k_plain,
             "  (" + std::to_string(t.rows.size()) + " rows \u00D7 " + std::to_string(columns) +
                 " columns, " + pages + ")");
  }
  if (files.size() > k_listed) {
    out.line("  ... and ", std::to_string(files.size() - k_listed), k_plain, " more files");
  }
  if (r.tables.empty()) {
    out.line("", "No table found. Only text is read: scanned pages without a text layer give none.",
             k_dimmed);
  }
  out.rule('=', 60, k_green);
  return out.str();
}

std::string render_info_report(const InfoResult& r, bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_cyan)
      .line("File Name   : ", shown(r.file_name), Style{Colour::white, true})
      .line("Total Pages : ", std::to_string(r.total_pages), k_green)
      .line("File Size   : ", kb_one_decimal(r.file_size_bytes), k_plain, " KB")
      .line("PDF Version : ", r.pdf_version, k_yellow)
      .line("Encrypted   : ", r.is_encrypted ? "YES (Locked)" : "NO (Clean)",
            r.is_encrypted ? Style{Colour::red} : k_green);
  if (const auto without = r.pages_without_text_layer) {
    out.line("Without Text: ", std::to_string(*without), *without == 0 ? k_green : k_yellow,
             " of " + std::to_string(r.total_pages) + (r.total_pages == 1 ? " page" : " pages") +
                 (*without == 0 ? "" : " (ocr makes them searchable)"));
  }
  out.rule('=', 60, k_cyan);
  return out.str();
}

// The caller adds this after a successful merge or split that was given a password, and leaves it
// out with --json.
std::string render_unencrypted_note(bool colour) {
  return "🔓 Written without encryption: " +
         styled("no password is needed to open the output", k_yellow, colour) + "\n";
}

std::string render_text_saved(const std::filesystem::path& output, bool colour) {
  return "📝 Full text saved to " + styled(shown_path(output), k_cyan, colour) + "\n";
}

std::string render_batch_summary(const BatchTally& t, bool colour) {
  Lines out(colour);
  const std::size_t files = t.done + t.failed + t.skipped;
  out.rule('=', 60, k_cyan)
      .line("\U0001F4E6 Batch of ", std::to_string(files), k_bold,
            (files == 1 ? " file in " : " files in ") +
                fmt::format("{:.2f}", t.elapsed_ms / 1000.0) + " s")
      .line("Done        : ", std::to_string(t.done), k_green)
      .line("Failed      : ", std::to_string(t.failed),
            t.failed > 0 ? Style{Colour::red, true} : k_plain)
      .line("Skipped     : ", std::to_string(t.skipped), k_yellow)
      .line("Bytes In    : ", kb_one_decimal(t.bytes_in), k_plain, " KB")
      .line("Bytes Out   : ", kb_one_decimal(t.bytes_out), k_plain, " KB");
  for (const std::string& file : t.failed_files)
    out.line("Failed File : ", file, Style{Colour::red});
  out.rule('=', 60, k_cyan);
  return out.str();
}

std::string render_skipped_line(const std::filesystem::path& input,
                                const std::filesystem::path& output, bool colour) {
  return "\u23ED\uFE0F Skipped " + styled(shown_path(input), k_cyan, colour) + ": " +
         styled(shown_path(output), k_yellow, colour) + " is already there and newer\n";
}

std::string batch_error_json(const std::filesystem::path& input, std::string_view message) {
  nlohmann::ordered_json line;
  line["file"] = display_path(input);
  line["error"] = to_valid_utf8(message);
  return line.dump() + "\n";
}

std::string batch_skipped_json(const std::filesystem::path& input,
                               const std::filesystem::path& output) {
  nlohmann::ordered_json line;
  line["file"] = display_path(input);
  line["skipped"] = true;
  line["output"] = display_path(output);
  return line.dump() + "\n";
}

std::string render_render_announcement(const std::filesystem::path& file,
                                       const std::filesystem::path& output_dir, std::uint32_t dpi,
                                       bool colour) {
  return "\U0001F5BC\uFE0F Rendering " + styled(display_path(file), k_cyan, colour) +
         " into directory " + styled(display_path(output_dir), k_yellow, colour) + " at " +
         std::to_string(dpi) + " dpi...\n";
}

std::string render_render_report(const RenderResult& r, bool colour) {
  constexpr std::size_t k_listed = 5;
  Lines out(colour);
  const std::string format = r.format == "jpeg" ? "JPEG" : "PNG";
  out.rule('=', 60, k_green)
      .line("\u2705 Render Completed in ", two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line("Generated Images: ", std::to_string(r.generated_files.size()), k_bold,
            " images (" + format + ", " + std::to_string(r.dpi) + " dpi)");
  for (std::size_t i = 0; i < r.generated_files.size() && i < k_listed; ++i) {
    out.line("  \U0001F5BC\uFE0F ", r.generated_files[i], k_plain);
  }
  if (r.generated_files.size() > k_listed) {
    out.line("  ... and ", std::to_string(r.generated_files.size() - k_listed), k_plain,
             " more images");
  }
  out.rule('=', 60, k_green);
  return out.str();
}

namespace {

// The report of a page edit: its title, its own line of counts, and where the output went.
std::string pages_report(const PagesResult& r, std::string_view title, std::string_view label,
                         std::string value, bool colour) {
  Lines out(colour);
  out.rule('=', 60, k_green)
      .line(std::string("\u2705 ") + std::string(title) + " Completed in ",
            two_decimals(r.elapsed_ms), k_plain, " ms!")
      .line(label, value, k_bold)
      .line("Total Pages    : ", std::to_string(r.total_pages), k_bold)
      .line("Output Size    : ", kb_whole(r.output_size_bytes), k_cyan, " KB")
      .line("Output Saved   : ", r.output_file, k_green)
      .rule('=', 60, k_green);
  return out.str();
}

}  // namespace

std::string render_rotate_announcement(const std::filesystem::path& file, int angle, bool colour) {
  return "\U0001F504 Rotating pages of " + styled(display_path(file), k_cyan, colour) + " by " +
         styled(std::to_string(angle) + "\u00B0", k_yellow, colour) + "...\n";
}

std::string render_rotate_report(const PagesResult& r, bool colour) {
  return pages_report(r, "Rotation", "Rotated Pages  : ",
                      std::to_string(r.changed_pages) + " of " + std::to_string(r.input_pages),
                      colour);
}

std::string render_delete_announcement(const std::filesystem::path& file, bool colour) {
  return "\U0001F5D1\uFE0F Deleting pages of " + styled(display_path(file), k_cyan, colour) +
         "...\n";
}

std::string render_delete_report(const PagesResult& r, bool colour) {
  return pages_report(r, "Deletion", "Deleted Pages  : ",
                      std::to_string(r.changed_pages) + " of " + std::to_string(r.input_pages),
                      colour);
}

std::string render_reorder_announcement(const std::filesystem::path& file, bool colour) {
  return "\U0001F500 Reordering pages of " + styled(display_path(file), k_cyan, colour) + "...\n";
}

std::string render_reorder_report(const PagesResult& r, bool colour) {
  return pages_report(r, "Reorder", "Moved Pages    : ", std::to_string(r.changed_pages), colour);
}

}  // namespace orvane::cli
