/*
 * Runs the update check in a loop on a background task that owns its updater, URL and sleeper; a
 * check that throws is reported to the sink and the loop goes on until the sleeper returns false.
 */
#include "updater/update_schedule.h"

#include <exception>
#include <thread>

namespace orvane::updater {

bool sleep_for(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

bool start_update_schedule(const std::string& service_url, UpdaterSettings settings,
                           Sleeper sleep) {
  if (service_url.empty() || settings.public_key_hex.empty()) return false;
  // Both are copied out before `settings` is moved into the task, since they are still needed
  // afterwards.
  const TaskSpawner spawn = settings.spawn;
  const LineSink sink = settings.sink;
  const auto report = [sink](const std::exception& error) {
    if (sink)
      sink(LineStream::err, std::string("[OTA UPDATER] Update check failed: ") + error.what());
  };
  try {
    spawn([updater = OtaUpdater(std::move(settings)), service_url, sleep = std::move(sleep),
           report]() mutable {
      for (std::chrono::seconds wait = k_first_check_delay; sleep(wait); wait = k_check_interval) {
        try {
          updater.check_for_update(service_url);
        } catch (const std::exception& error) {
          report(error);
        }
      }
    });
  } catch (const std::exception& error) {
    // Reached when building the updater or spawning the task throws.
    report(error);
    return false;
  }
  return true;
}

}  // namespace orvane::updater
