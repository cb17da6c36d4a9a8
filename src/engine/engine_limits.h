// The engine's bounds on what one document may make it do. Each is far beyond what real documents
// need and stops a hostile one (a decompression bomb, an absurd page count, endless nesting)
// with a clear error instead of gigabytes of memory or hours of work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane::limits {

// Decoded bytes of one content stream, or of all the content streams of one page. The largest
// page content in our corpus and in the large benchmark documents decodes to a few MiB; a
// drawing exported from CAD may reach tens. Deflate expands at most 1,032 times, so a page past
// this needs a compressed stream of a quarter of a megabyte or one stream listed many times.
inline constexpr std::uint64_t k_max_page_content_bytes = std::uint64_t{256} << 20;

// Decoded page content of a whole document: at most this many bytes per byte of the file, with
// the floor below for small files. Real documents stay under their own size times the deflate
// ratio; only content streams that many pages share can pass it, and then only a bomb does.
inline constexpr std::uint64_t k_max_content_bytes_per_file_byte = 64;
inline constexpr std::uint64_t k_min_content_budget = std::uint64_t{256} << 20;

// Pages a page tree may list for each byte of the file. A page needs a reference in its parent's
// Kids, an object of its own and a cross-reference entry: no file of our corpus has fewer than
// 324 bytes per page, and 16 leaves room for densely packed object streams.
inline constexpr std::uint64_t k_min_bytes_per_page = 16;

// Levels of page-tree nodes above a page. Balanced trees of millions of pages are 10 levels deep.
inline constexpr int k_max_page_tree_depth = 256;

// Levels of objects inside objects (dictionaries, arrays and the objects they refer to) that a
// page's copy follows. Real pages nest a few dozen levels; a chain of a hundred thousand forms or
// dictionaries would otherwise exhaust the stack.
inline constexpr int k_max_object_nesting = 1000;

// Characters of text that one page may show, through its forms too. Text read from a page costs
// about a hundred bytes of memory a character until the page is done; the densest pages of real
// documents (maps, small print on large sheets) show a few tens of thousands. One string of a few
// megabytes of the same letter, shown once, deflates to a few kilobytes.
inline constexpr std::uint64_t k_max_page_characters = 1'000'000;

// Characters of text that the pages of one document may show in all: a few thousand a page for
// tens of thousands of pages. Only a page repeated through forms or a flood of text passes it.
inline constexpr std::uint64_t k_max_document_characters = 100'000'000;

// Drawing operations (paths, text runs, images, clips) that one page may make, through its forms
// too. The largest drawings in our corpus make a few hundred thousand.
inline constexpr std::uint64_t k_max_page_operations = 20'000'000;

// Bytes of strings that the content streams of one page may hold: a glyph takes one to four of
// them, so a page past this shows more characters than k_max_page_characters. It is refused before
// it is run, since the text of one string is gathered whole before it is read.
inline constexpr std::uint64_t k_max_page_string_bytes = 4 * k_max_page_characters;

// Processor time to read the text of one page. The slowest page of the corpus takes well under a
// second; a page that draws a form that draws a form... many times over can take hours.
inline constexpr std::chrono::seconds k_max_page_time{10};

// Pixels of one image that compress decodes to resample it. A page scanned at 600 dpi on A3 has
// about 70 million; an image past this is kept as it is, so that its samples (three bytes per
// pixel, held twice while it is resampled) never need more than a few hundred MiB.
inline constexpr std::uint64_t k_max_image_pixels = std::uint64_t{1} << 27;

// Inputs of one merge. Each is read and copied in turn, a few open at a time; only their names
// are held all along.
inline constexpr std::size_t k_max_merge_inputs = 10'000;

// Bytes of one field of a cross-reference stream's entries (/W): eight hold any file offset.
inline constexpr std::int64_t k_max_xref_field_bytes = 8;

// Entries that one cross-reference section may declare: one per byte of the file, with the floor
// below for small files. Every object a file holds takes several bytes of it.
inline constexpr std::uint64_t k_min_xref_entries = 65'536;

// The decoded content a document may have read for the given file size.
[[nodiscard]] constexpr std::uint64_t content_budget(std::uint64_t file_size) {
  const std::uint64_t scaled = file_size > UINT64_MAX / k_max_content_bytes_per_file_byte
                                   ? UINT64_MAX
                                   : file_size * k_max_content_bytes_per_file_byte;
  return scaled > k_min_content_budget ? scaled : k_min_content_budget;
}

// The entries one cross-reference section of a file of `file_size` bytes may declare.
[[nodiscard]] constexpr std::uint64_t xref_entry_budget(std::uint64_t file_size) {
  return file_size > k_min_xref_entries ? file_size : k_min_xref_entries;
}

}  // namespace orvane::limits
