#include "klt_client_frame/features.h"

#include <random>

#include "base/hex.h"
#include "klt_runtime/invocation_id.h"
#include "klt_tamber_runtime/client/sdk_feature.h"

namespace klt_client_frame::features {

namespace {
uint64_t thread_draw() {
  thread_local uint64_t state = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
  return klt_runtime::invocation_id::wyrand(state);
}
}  // namespace

std::string idempotency_token_from(uint64_t high, uint64_t low) {
  std::string s(36, '-');
  const unsigned __int128 v = (static_cast<unsigned __int128>(high) << 64) | low;
  unsigned group = 0;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (i == 14) {
      s[i] = '4';
      continue;
    }
    unsigned g = static_cast<unsigned>((v >> (4 * group++)) & 0xF);
    if (i == 19) g |= 0x8;
    s[i] = base::hex::digit(g);
  }
  return s;
}

std::string make_idempotency_token() {
  const uint64_t high = thread_draw();
  const uint64_t low = thread_draw();
  return idempotency_token_from(high, low);
}

IdempotencyTokenProvider IdempotencyTokenProvider::with_static(std::string token) {
  return IdempotencyTokenProvider(std::move(token));
}

IdempotencyTokenProvider IdempotencyTokenProvider::random() {
  return IdempotencyTokenProvider(
      Random{std::make_unique<std::mutex>(), std::make_unique<uint64_t>(thread_draw())});
}

IdempotencyTokenProvider::IdempotencyTokenProvider(const IdempotencyTokenProvider& other)
    : inner_(std::string()) {
  *this = other;
}

IdempotencyTokenProvider& IdempotencyTokenProvider::operator=(const IdempotencyTokenProvider& other) {
  if (this == &other) return *this;
  if (const auto* s = std::get_if<std::string>(&other.inner_)) {
    inner_ = *s;
  } else {
    inner_ = Random{std::make_unique<std::mutex>(), std::make_unique<uint64_t>(thread_draw())};
  }
  return *this;
}

std::string IdempotencyTokenProvider::make_idempotency_token() const {
  if (const auto* s = std::get_if<std::string>(&inner_)) return *s;
  const auto& r = std::get<Random>(inner_);
  std::lock_guard lk(*r.mu);
  const uint64_t high = klt_runtime::invocation_id::wyrand(*r.state);
  const uint64_t low = klt_runtime::invocation_id::wyrand(*r.state);
  return idempotency_token_from(high, low);
}

void IdempotencyTokenProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("IdempotencyTokenProvider")
      .field_with("inner",
                  [&](base::Formatter& g) {
                    if (const auto* s = std::get_if<std::string>(&inner_)) {
                      g.debug_tuple("Static").field(*s).finish();
                    } else {
                      g.write("Random(Mutex { .. })");
                    }
                  })
      .finish();
}

api::interceptors::HookResult PaginatorFeatureTrackerInterceptor::modify_before_serialization(
    api::interceptors::context::InputViewMut&, const api::runtime_components::RuntimeComponents&,
    ConfigBag& cfg) const {
  cfg.interceptor_state().store_append(klt_tamber_runtime::client::sdk_feature::TamberSdkFeature::Paginator);
  return {};
}

api::runtime_plugin::StaticRuntimePlugin paginator_feature_tracker_plugin() {
  api::runtime_components::RuntimeComponentsBuilder rc("PaginatorFeatureTrackerRuntimePlugin");
  rc.push_interceptor(PaginatorFeatureTrackerInterceptor{});
  return api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(rc));
}

}  // namespace klt_client_frame::features
