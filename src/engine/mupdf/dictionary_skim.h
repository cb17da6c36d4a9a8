// A skim of an object's dictionary in an object stream: the entries MuPDF reads without fail,
// for cutting some of them out before MuPDF parses the object.
#pragma once

#include <cstddef>

namespace orvane::mupdf {

// What leave_out_entries() leaves out of the dictionaries it is given, where they are plainly
// written (names, numbers, references, arrays and dictionaries of them, which MuPDF reads without
// fail, and the rest of the dictionary exactly as it would with them):
// - annotations: an /Annots entry of references alone, when all before it is plain. For a
//   reader that never looks at annotations: in a manual full of links they are most of its
//   page objects.
// - all_but_page_type: that, and of a dictionary that is plain to its end and whose /Type is
//   /Page, every entry but /Type and /Parent (a catalog may name a page as its tree: the tree is
//   found above it). For a reader that only counts the pages of the tree.
// - all_but_page_content: the same, but /Contents and /Resources are kept too. For a reader that
//   counts the pages and looks at what they draw.
enum class LeaveOut { nothing, annotations, all_but_page_type, all_but_page_content };

// Cuts what `leave_out` says out of the dictionary that `data` holds (an object's bytes in an
// object stream): what follows a cut entry moves up, and white space fills the end (MuPDF's lexer
// reads white space a byte at a time, so a gap would cost almost what the entry did).
void leave_out_entries(unsigned char* data, std::size_t size, LeaveOut leave_out);

}  // namespace orvane::mupdf
