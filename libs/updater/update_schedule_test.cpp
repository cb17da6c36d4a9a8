/*
 * Drives the schedule and single checks without real waiting, threads or network. The fixture's
 * settings answer requests from a fake web, record each printed line with its stream as a prefix,
 * and queue spawned tasks instead of running them. A test therefore runs the loop itself, by
 * calling the queued task with a sleeper that ends it.
 */
#include "updater/update_schedule.h"

#include <gtest/gtest.h>

#include "fake_fetcher.h"
#include "test_keys.h"

namespace orvane::updater {
namespace {

using orvane::testing::FakeResponse;
using orvane::testing::FakeWeb;

constexpr const char* k_service = "https://updates.example/latest.json";

FakeResponse json_response(const std::string& body) {
  return {200, body.size(), {body}};
}

const std::string k_offer =
    R"({"version_available":"1.2.0","download_url":"https://updates.example/app",)"
    R"("sha256":"00","signature_hex":"00"})";

class UpdateScheduleTest : public ::testing::Test {
 protected:
  // Each call gives fresh settings bound to the same web, lines and tasks. The callbacks hold
  // `this`, so nothing built from them may outlive the fixture.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.public_key_hex = orvane::testing::make_test_keys().public_hex;
    s.sink = [this](LineStream stream, const std::string& text) {
      lines.push_back((stream == LineStream::out ? "out: " : "err: ") + text);
    };
    s.fetch = web.fetcher();
    s.spawn = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    return s;
  }

  FakeWeb web;
  std::vector<std::string> lines;
  std::vector<std::function<void()>> tasks;
};

TEST_F(UpdateScheduleTest, WithoutBothSettingsNothingIsAskedOrPrinted) {
  // The flag says whether the key is kept; the one pair that would start a schedule is left out.
  const std::pair<std::string, bool> cases[] = {{"", true}, {k_service, false}, {"", false}};
  for (const auto& [url, with_key] : cases) {
    SCOPED_TRACE(url + (with_key ? " with key" : " without key"));
    UpdaterSettings s = settings();
    if (!with_key) s.public_key_hex.clear();
    int sleeps = 0;
    EXPECT_FALSE(start_update_schedule(url, std::move(s), [&](std::chrono::seconds) {
      ++sleeps;
      return false;
    }));
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(sleeps, 0);
  }
  EXPECT_TRUE(web.requested.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(UpdateScheduleTest, AsksShortlyAfterStartThenEveryDay) {
  web.responses[k_service] = json_response(k_offer);
  std::vector<std::chrono::seconds> waits;
  ASSERT_TRUE(start_update_schedule(k_service, settings(), [&](std::chrono::seconds wait) {
    waits.push_back(wait);
    // True for the first three waits and false for the fourth, which gives four waits but only
    // three checks.
    return waits.size() <= 3;
  }));
  ASSERT_EQ(tasks.size(), 1u);  // the schedule itself runs in the background
  // Runs the whole loop on this thread and returns once the sleeper says false.
  tasks[0]();
  using namespace std::chrono_literals;
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{k_first_check_delay, 24h, 24h, 24h}));
  EXPECT_LE(k_first_check_delay, 10s);
  EXPECT_EQ(web.requested, std::vector<std::string>(3, k_service));
  // The same release offered every day is announced and tried once.
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(lines, std::vector<std::string>{"out: [OTA UPDATER] New version available: v1.2.0 "
                                            "(Current: v1.0.0) | Mandatory: false"});
}

TEST_F(UpdateScheduleTest, ReportsAFailedCheckAndStartsNothing) {
  const std::string failed = "err: [OTA UPDATER] Update check failed: ";
  struct Case {
    const char* name;
    std::string service;
    FakeResponse response;
    std::string line;  // empty: no line at all
  };
  // The size 1'048'577 is one byte over 1 MB (1024 * 1024). The plain http case has a valid offer
  // waiting, so its refusal can only come from the URL.
  const Case cases[] = {
      {"not newer", k_service,
       json_response(R"({"version_available":"1.0.0","download_url":"https://u/x","sha256":"0"})"),
       ""},
      {"no response",
       k_service,
       {200, 0, {}, FetchEnd::no_response},
       failed + "Failed to send update check request"},
      {"404", k_service, {404}, failed + "Update service returned HTTP error: 404 Not Found"},
      {"too large", k_service, {200, 1'048'577}, failed + "Update metadata exceeds the 1 MB limit"},
      {"not JSON", k_service, json_response("<html>"), failed + "Invalid update metadata: "},
      {"missing member", k_service, json_response(R"({"version_available":"9"})"),
       failed + "Invalid update metadata: "},
      {"plain http service", "http://updates.example/latest.json", json_response(k_offer),
       failed + "Insecure update service URL rejected: http://updates.example/latest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the previous one left behind must go first.
    lines.clear();
    tasks.clear();
    web.responses[c.service] = c.response;
    // Calls the updater directly, with no schedule around it, so the failure line expected here is
    // printed by the updater and not by the schedule's own report. A new updater for each case
    // carries nothing over.
    OtaUpdater(settings()).check_for_update(c.service);
    EXPECT_TRUE(tasks.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Only the start is compared, because the JSON library's message follows "Invalid update
      // metadata: ".
      EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    }
  }
}

}  // namespace
}  // namespace orvane::updater
