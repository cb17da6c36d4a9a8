// A light scan of a page's decoded content stream, for damage that MuPDF would quietly work around.
#pragma once

#include <string_view>

namespace orvane {

// False when a font-selection operator ("Tf") lacks its font name or gets something other than a
// name followed by a number as its operands. Strings, comments and inline image data are skipped.
[[nodiscard]] bool font_selections_are_sound(std::string_view content);

}  // namespace orvane
