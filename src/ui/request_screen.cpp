/*
 * Decides from a request's head whether it is refused or may go on. Host and Origin values end in
 * the same comparison of name and port, Origin after its scheme is cut off. Host is checked first,
 * so a request that fails both rules gets 421, not 403.
 */
#include "ui/request_screen.h"

#include <string>

#include "text/text.h"

namespace orvane::ui {
namespace {

// "NAME:PORT" (or "NAME" on port 80) with NAME one of the dashboard's own names.
bool is_own_authority(std::string_view authority, std::uint16_t port) {
  std::string with_port(1, ':');
  with_port += std::to_string(port);
  std::string_view name = authority;
  // On port 8080, "localhost:8080" is cut to "localhost", while a bare "localhost" is refused.
  if (authority.ends_with(with_port)) {
    name.remove_suffix(with_port.size());
  } else if (port != 80) {
    return false;
  }
  return name == "127.0.0.1" || text::equals_ignoring_ascii_case(name, "localhost");
}

}  // namespace

bool is_own_host(std::string_view host, std::uint16_t port) {
  return is_own_authority(host, port);
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view k_scheme = "http://";
  if (origin.size() < k_scheme.size() ||
      !text::equals_ignoring_ascii_case(origin.substr(0, k_scheme.size()), k_scheme)) {
    return false;
  }
  return is_own_authority(origin.substr(k_scheme.size()), port);
}

std::optional<Reply> screen_request(const RequestHead& head, std::uint16_t port) {
  if (head.hosts.size() != 1 || !is_own_host(head.hosts.front(), port)) {
    return refusal_reply(421,
                         "Requests must be addressed to 127.0.0.1:" + std::to_string(port) +
                             " or localhost:" + std::to_string(port),
                         head.path);
  }
  // Without an Origin the loop does not run and the request passes; among several, one foreign
  // value is enough to refuse.
  for (const std::string& origin : head.origins) {
    if (!is_own_origin(origin, port)) {
      return refusal_reply(403, "Requests from other web pages are refused", head.path);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::ui
