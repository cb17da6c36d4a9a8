// An HttpFetcher that answers from a table, for tests of what the updater does with responses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_fetch.h"

namespace orvane::testing {

struct FakeResponse {
  long status = 200;
  std::optional<std::uint64_t> content_length = {};
  std::vector<std::string> chunks = {};
  updater::FetchEnd end = updater::FetchEnd::complete;  // no_response: before the head
  std::optional<std::string> redirect = {};             // a redirect to this URL instead
};

struct FakeWeb {
  std::map<std::string, FakeResponse> responses;  // unknown URLs give no response
  std::vector<std::string> requested;
  int chunks_delivered = 0;

  [[nodiscard]] updater::HttpFetcher fetcher() {
    return [this](const std::string& url, updater::ResponseHandler& handler) {
      return fetch(url, handler);
    };
  }

  updater::FetchEnd fetch(const std::string& url, updater::ResponseHandler& handler) {
    requested.push_back(url);
    const auto it = responses.find(url);
    if (it == responses.end() || it->second.end == updater::FetchEnd::no_response) {
      return updater::FetchEnd::no_response;
    }
    const FakeResponse& response = it->second;
    if (response.redirect) {
      if (!handler.accept_redirect(*response.redirect)) return updater::FetchEnd::stopped;
      return fetch(*response.redirect, handler);
    }
    if (!handler.on_head(response.status, response.content_length)) {
      return updater::FetchEnd::stopped;
    }
    for (const std::string& chunk : response.chunks) {
      ++chunks_delivered;
      if (!handler.on_chunk(chunk)) return updater::FetchEnd::stopped;
    }
    return response.end;
  }
};

}  // namespace orvane::testing
