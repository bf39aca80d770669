/*
 * Stands in for the network in client tests: requests are captured and answered in memory, so no
 * server is needed. The fixture shares one script by pointer with the connector inside the client
 * that make() builds. A test queues answers with reply(), drives an operation with run(), then
 * reads what was sent through script_->requests(). Each connector call takes one queued answer, so
 * a retried operation uses up one per attempt. The script's mutex guards both lists, as calls may
 * run on another thread than the test.
 */
#pragma once
// An in-process connector for client tests: it records every request exactly as it would go on
// the wire (method, URI after endpoint resolution, headers, body) and answers from a script.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "klt_client_frame/client.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/retry_config.h"

namespace recording {

namespace api = klt_tamber_runtime_api::client;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

struct Seen {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of header `name`, or "" when absent.
  std::string header(std::string_view name) const {
    // Names are compared byte for byte, so a lookup must use the case in which the request stored
    // the name. A header with several values has one pair for each.
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }
  // Tells a header sent with an empty value from an absent one, which header() reports alike.
  bool has(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return true;
    }
    return false;
  }
};

struct Reply {
  uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Script {
  std::mutex mu;
  std::vector<Seen> seen;
  std::deque<Reply> replies;
  std::vector<Seen> requests() {
    // The copy is made under the lock, so a test can walk it while further calls append.
    std::lock_guard lk(mu);
    return seen;
  }
};

class Connector final : public api::http::HttpConnector {
 public:
  explicit Connector(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("RecordingConnector"); }
  api::http::HttpConnectorFuture call(Request request) const override {
    // A body for which bytes() gives no value is recorded as empty, so an empty body here does not
    // prove that nothing was sent.
    Seen seen{std::string(request.method()),
              std::string(request.uri().as_string()),
              {},
              std::string(request.body().bytes().value_or(""))};
    for (const auto& e : request.headers().entries()) {
      for (const auto& v : e.values) seen.headers.emplace_back(e.name, v.to_string());
    }
    // The answer once the queue has run dry. With one reply queued and two calls made, the first
    // call gets that reply and the second gets this 404 instead of blocking.
    Reply reply{404, "{}", {}};
    {
      // One lock covers both the record and the pop, so with replies queued beforehand the nth
      // request seen is the one that got the nth reply, even when calls overlap.
      std::lock_guard lk(s_->mu);
      s_->seen.push_back(std::move(seen));
      if (!s_->replies.empty()) {
        reply = std::move(s_->replies.front());
        s_->replies.pop_front();
      }
    }
    Response r(reply.status, klt_tamber_types::SdkBody::from(std::move(reply.body)));
    for (auto& [n, v] : reply.headers) r.headers().append(n, std::move(v));
    return api::http::HttpConnectorFuture::ready(
        base::Result<Response, api::result::ConnectorError>(std::move(r)));
  }

 private:
  std::shared_ptr<Script> s_;
};

class Client final : public api::http::HttpClient {
 public:
  explicit Client(std::shared_ptr<Script> s)
      : connector_(api::http::SharedHttpConnector::new_(Connector(std::move(s)))) {}
  void debug_fmt(base::Formatter& f) const override { f.write("RecordingClient"); }
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector_;
  }

 private:
  api::http::SharedHttpConnector connector_;
};

inline api::http::SharedHttpClient client(std::shared_ptr<Script> s) {
  return api::http::SharedHttpClient::new_(Client(std::move(s)));
}

// The set-up every client's tests share: a client on the recording connector with quick retries,
// a runtime to run its calls on, and the script of replies.
template <class C>
class ClientTest : public ::testing::Test {
 protected:
  using Builder = klt_client_frame::client::Builder;

  // With `quick_retries`, the standard retries with a backoff of a millisecond; else the client's own.
  C make(Builder b, bool quick_retries = true) {
    klt_tamber_types::retry::RetryConfig retry = klt_tamber_types::retry::RetryConfig::standard();
    retry.with_initial_backoff(base::Duration::from_millis(1));
    b.http_client(client(script_));
    if (quick_retries) b.retry_config(retry);
    auto conf = std::move(b).build();
    // A version the test set on the builder is kept; only a config without one gets the latest.
    if (!conf.behavior_version)
      conf.behavior_version = klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest();
    auto c = C::from_conf(std::move(conf));
    if (!c) ADD_FAILURE() << c.error().display();
    return *std::move(c);
  }
  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  void reply(uint16_t status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lk(script_->mu);
    script_->replies.push_back(Reply{status, std::move(body), std::move(headers)});
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 1}).value();
};

}  // namespace recording
