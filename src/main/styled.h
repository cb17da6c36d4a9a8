// Terminal colour: texts with an optional colour and styles, rendered as ANSI SGR sequences.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::cli {

enum class Colour { red, green, yellow, cyan, white, bright_blue };

struct Style {
  std::optional<Colour> colour;
  bool bold = false;
  bool dimmed = false;
};

inline constexpr Style k_plain{};

// ESC "[" codes "m" text ESC "[0m", styles before the colour; the text alone when `colour_on` is
// false or nothing is set.
[[nodiscard]] std::string styled(std::string_view text, const Style& style, bool colour_on);

// The process's colour decision: CLICOLOR_FORCE (not "0") forces it on; else NO_COLOR turns it
// off; else CLICOLOR "0" turns it off; else it is on exactly when standard output is a terminal.
[[nodiscard]] bool decide_colour(const std::function<std::optional<std::string>(const char*)>& env,
                                 bool stdout_is_terminal);

}  // namespace orvane::cli
