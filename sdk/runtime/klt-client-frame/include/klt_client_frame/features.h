#pragma once
// Small pieces of the operation pipeline that some generated clients add to their calls: the
// idempotency-token provider, its interceptor and plugin (a token member the caller left absent is
// filled once per call, so every attempt sends the same one), and the paginator's feature tracker.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/fatal.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_client_frame::features {

namespace api = klt_tamber_runtime_api::client;
using klt_tamber_types::config_bag::ConfigBag;

// The text of a version-4 UUID from 128 bits (high half first): 31 nibbles from the least
// significant up, '4' at position 14, the top bit forced at position 19.
std::string idempotency_token_from(uint64_t high, uint64_t low);

// Makes client tokens: a fixed text, or UUID texts from a wyrand generator behind a lock. A copy
// of a random provider draws from a generator of its own, seeded from the copying thread's.
class IdempotencyTokenProvider {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_client_frame::features::IdempotencyTokenProvider";
  static IdempotencyTokenProvider with_static(std::string token);
  // Seeded with one draw of the calling thread's generator.
  static IdempotencyTokenProvider random();
  IdempotencyTokenProvider(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider& operator=(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider(IdempotencyTokenProvider&&) noexcept = default;
  IdempotencyTokenProvider& operator=(IdempotencyTokenProvider&&) noexcept = default;

  std::string make_idempotency_token() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  struct Random {
    std::unique_ptr<std::mutex> mu;
    std::unique_ptr<uint64_t> state;
  };
  explicit IdempotencyTokenProvider(std::variant<std::string, Random> inner) : inner_(std::move(inner)) {}
  std::variant<std::string, Random> inner_;
};

// A fresh token from the calling thread's generator.
std::string make_idempotency_token();

// Op names its input's token member: `static constexpr auto IDEMPOTENCY_TOKEN = &Input::client_token;`.
template <class Op>
class IdempotencyTokenInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("IdempotencyTokenInterceptor"); }
  std::string_view name() const override { return "IdempotencyTokenInterceptor"; }
  api::interceptors::HookResult modify_before_serialization(api::interceptors::context::InputViewMut& v,
                                                            const api::runtime_components::RuntimeComponents&,
                                                            ConfigBag& cfg) const override {
    const auto* stored = cfg.load<IdempotencyTokenProvider>();
    if (stored == nullptr) base::fatal("the idempotency provider must be set");
    const IdempotencyTokenProvider provider(*stored);
    auto* input = v.input_mut().template borrow_mut_as<typename Op::Input>();
    if (input == nullptr) base::fatal("correct type");
    auto& token = input->*Op::IDEMPOTENCY_TOKEN;
    if (!token) token = provider.make_idempotency_token();
    return {};
  }
};

template <class Op>
api::runtime_plugin::StaticRuntimePlugin idempotency_token_plugin() {
  api::runtime_components::RuntimeComponentsBuilder rc("IdempotencyTokenRuntimePlugin");
  rc.push_interceptor(IdempotencyTokenInterceptor<Op>{});
  return api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(rc));
}

// Records that a call was made by a paginator, for the user agent's feature list.
class PaginatorFeatureTrackerInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("PaginatorFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "PaginatorFeatureTrackerInterceptor"; }
  api::interceptors::HookResult modify_before_serialization(api::interceptors::context::InputViewMut&,
                                                            const api::runtime_components::RuntimeComponents&,
                                                            ConfigBag& cfg) const override;
};

api::runtime_plugin::StaticRuntimePlugin paginator_feature_tracker_plugin();

}  // namespace klt_client_frame::features
