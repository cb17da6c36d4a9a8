/*
 * Puts text between terminal escape codes and works out from the environment whether colour is
 * wanted. The two public functions share no state; the decision is made to be passed to `styled`
 * as its flag.
 */
#include "main/styled.h"

#include <vector>

namespace orvane::cli {
namespace {

const char* colour_code(Colour colour) {
  switch (colour) {
    case Colour::red:
      return "31";
    case Colour::green:
      return "32";
    case Colour::yellow:
      return "33";
    case Colour::cyan:
      return "36";
    case Colour::white:
      return "37";
    case Colour::bright_blue:
      return "94";
  }
  // Reached only by a value outside the enum; 39 selects the terminal's default text colour.
  return "39";
}

}  // namespace

std::string styled(std::string_view text, const Style& style, bool colour_on) {
  std::vector<const char*> codes;
  if (style.bold) codes.push_back("1");
  if (style.dimmed) codes.push_back("2");
  if (style.colour) codes.push_back(colour_code(*style.colour));
  if (!colour_on || codes.empty()) return std::string(text);
  std::string out = "\x1b[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ';';
    out += codes[i];
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

bool decide_colour(const std::function<std::optional<std::string>(const char*)>& env,
                   bool stdout_is_terminal) {
  // Any value but "0" forces colour, even an empty one.
  if (const auto force = env("CLICOLOR_FORCE"); force && *force != "0") return true;
  // Being set is enough, whatever the value.
  if (env("NO_COLOR")) return false;
  if (const auto clicolor = env("CLICOLOR"); clicolor && *clicolor == "0") return false;
  return stdout_is_terminal;
}

}  // namespace orvane::cli
