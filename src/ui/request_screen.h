// Who may talk to the dashboard: its own page and programs on this machine, nothing else.
// A request must name the dashboard's own address in Host, which a page reached through another
// host name (DNS rebinding) cannot do; a request sent by a web page carries an Origin, which must
// be the dashboard's own. Programs such as curl send no Origin and are answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/http.h"

namespace orvane::ui {

// "127.0.0.1:PORT" or "localhost:PORT" (the port may be left out when it is 80).
[[nodiscard]] bool is_own_host(std::string_view host, std::uint16_t port);
// "http://127.0.0.1:PORT" or "http://localhost:PORT" (likewise).
[[nodiscard]] bool is_own_origin(std::string_view origin, std::uint16_t port);

// The answer for a request that fails either rule: 421 for a missing, repeated or foreign Host,
// 403 for a foreign Origin; nullopt when the request may go on.
[[nodiscard]] std::optional<Reply> screen_request(const RequestHead& head, std::uint16_t port);

}  // namespace orvane::ui
