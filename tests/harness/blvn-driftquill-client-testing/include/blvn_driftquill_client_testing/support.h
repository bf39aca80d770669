/*
 * token() supplies a credential that never changes, wrapped as an identity resolver, while run()
 * blocks the calling thread on a task so that a plain test body can use coroutine code. drain()
 * builds on run(): it pulls from a paginated stream inside one task and hands back the collected
 * items in arrival order.
 */
#pragma once
// What the code-assistant client tests share: a fixed bearer token, a client on the recording
// connector, and a runtime to drive it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blvn_driftquill_client/client.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_tamber_runtime_api/client/identity/http.h"

namespace driftquill_test {

namespace api = klt_tamber_runtime_api::client;

class FixedToken final : public api::identity::ResolveIdentity {
 public:
  explicit FixedToken(std::string t) : t_(std::move(t)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FixedToken"); }
  api::identity::IdentityFuture resolve_identity(const api::identity::RuntimeComponents&,
                                                 const api::identity::ConfigBag&) const override {
    // The future is ready at once and the two arguments are ignored, so each call yields the same
    // token.
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::new_(api::identity::http::Token(t_, std::nullopt), std::nullopt));
  }

 private:
  std::string t_;
};

inline api::identity::SharedIdentityResolver token(std::string t = "tok-123") {
  return api::identity::SharedIdentityResolver::new_(FixedToken(std::move(t)));
}

template <class T>
T run(base::Runtime& rt, base::Task<T> task) {
  return base::block_on(rt, std::move(task));
}

// Every page of `stream` until it ends.
template <class Item>
std::vector<Item> drain(base::Runtime& rt,
                        klt_tamber_async::future::pagination_stream::PaginationStream<Item> stream) {
  // The stream is a parameter, not a capture, so it lives in the coroutine frame across each
  // suspension.
  return run(rt, [](auto s) -> base::Task<std::vector<Item>> {
    std::vector<Item> out;
    while (auto item = co_await s.next()) out.push_back(std::move(*item));
    co_return out;
  }(std::move(stream)));
}

}  // namespace driftquill_test
