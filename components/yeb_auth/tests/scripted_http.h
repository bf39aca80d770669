/*
 * Requests of both kinds pass through one locked step that looks up the answer and records the
 * request. A test loads its answers first, runs the code under test, then reads the requests back
 * in the order they were taken. The URL alone selects the answer; method, headers and body are
 * just kept for inspection.
 */
#pragma once
// An HTTP client stand-in that answers by URL from a script and keeps every request it was given.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "yeb_auth/services.h"

namespace yeb_auth::testing {

class ScriptedHttp final : public services::HttpApi {
 public:
  using Answer = base::Result<services::HttpReply, services::HttpFailure>;
  struct Call {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  void answer(std::string url, Answer a) {
    std::lock_guard lk(mu_);
    script_.insert_or_assign(std::move(url), std::move(a));
  }
  static Answer reply(uint16_t status, std::string body) {
    return services::HttpReply{status, std::nullopt, std::move(body)};
  }
  std::vector<Call> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

  base::Task<Answer> post(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                          std::string body) const override {
    co_return take(Call{"POST", std::move(url), std::move(headers), std::move(body)});
  }
  base::Task<Answer> get(std::string url) const override {
    co_return take(Call{"GET", std::move(url), {}, {}});
  }

 private:
  // The lookup comes first because the record step moves `call`, and its URL with it. A request
  // with no scripted answer is still recorded before it fails, and an answer stays in the script,
  // so repeated requests to one URL get the same result.
  Answer take(Call call) const {
    std::lock_guard lk(mu_);
    auto it = script_.find(call.url);
    calls_.push_back(std::move(call));
    if (it == script_.end()) return base::err(services::HttpFailure{"connection refused"});
    return it->second;
  }
  mutable std::mutex mu_;
  std::map<std::string, Answer> script_;
  mutable std::vector<Call> calls_;
};

}  // namespace yeb_auth::testing
