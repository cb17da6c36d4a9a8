// When the dashboard asks the update service: shortly after start, then once a day.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "updater/ota_updater.h"

namespace orvane::updater {

inline constexpr std::chrono::seconds k_first_check_delay{2};
inline constexpr std::chrono::seconds k_check_interval = std::chrono::hours(24);

// Waits for `duration`; returning false ends the schedule. The real one sleeps and returns true.
using Sleeper = std::function<bool(std::chrono::seconds duration)>;
[[nodiscard]] bool sleep_for(std::chrono::seconds duration);

// With both `service_url` and `settings.public_key_hex` non-empty, starts one background task
// (through `settings.spawn`) that asks the service after k_first_check_delay and then every
// k_check_interval, and returns true. Otherwise starts nothing, prints nothing and returns false.
// Never blocks.
bool start_update_schedule(const std::string& service_url, UpdaterSettings settings,
                           Sleeper sleep = sleep_for);

}  // namespace orvane::updater
