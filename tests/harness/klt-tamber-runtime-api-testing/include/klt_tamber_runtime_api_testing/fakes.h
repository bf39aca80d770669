/*
 * Lets a test build a full set of client runtime components without network, credentials or real
 * signing. The fakes meet in complete_builder, where the auth scheme, the option resolver and the
 * identity resolver are tied together by one scheme id; real_time_components then adds a clock and
 * a sleep and builds the result. A test shapes the answers through public fields such as label,
 * partition and final_error, and the component overrides are const, so they change nothing.
 * ChunkStream differs: reading it uses it up.
 */
#pragma once
// Small components for tests: each renders as its name and does the least its interface asks.

#include <string>
#include <string_view>

#include "base/error.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/body.h"

namespace fakes {

namespace auth = klt_tamber_runtime_api::client::auth;
namespace endpoint = klt_tamber_runtime_api::client::endpoint;
namespace identity = klt_tamber_runtime_api::client::identity;
namespace interceptors = klt_tamber_runtime_api::client::interceptors;
namespace retries = klt_tamber_runtime_api::client::retries;
namespace runtime_components = klt_tamber_runtime_api::client::runtime_components;
using klt_tamber_types::config_bag::ConfigBag;

// A body received from the network, as far as cloning goes: chunks read once, no factory.
struct ChunkStream : klt_tamber_types::body::BodyStream {
  std::vector<std::string> chunks;
  explicit ChunkStream(std::vector<std::string> c) : chunks(std::move(c)) {}
  // Hands out the chunks front to back, then an empty optional on each later call. With {"ab",
  // "c"} the calls give "ab", "c" and then the empty optional.
  base::Task<klt_tamber_types::body::Chunk> next() override {
    if (chunks.empty()) co_return std::optional<klt_tamber_types::Bytes>();
    std::string c = std::move(chunks.front());
    chunks.erase(chunks.begin());
    co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::move(c)));
  }
  // Turns true as soon as the last chunk has been taken, before next() has given its empty
  // optional.
  bool is_end_stream() const override { return chunks.empty(); }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
};
// The body owns the stream and its chunks, so the caller has nothing to keep alive.
inline klt_tamber_types::SdkBody stream_body(std::vector<std::string> chunks) {
  return klt_tamber_types::SdkBody::from_stream(std::make_unique<ChunkStream>(std::move(chunks)));
}

struct Named {
  std::string name;
  void write(base::Formatter& f) const { f.write(name); }
};

// Fills the endpoint slot of the builder. Resolving is a fatal error, so a test that gets as far
// as picking an endpoint has to bring its own resolver.
struct FakeEndpointResolver : endpoint::ResolveEndpoint {
  void debug_fmt(base::Formatter& f) const override { f.write("FakeEndpointResolver"); }
  endpoint::EndpointFuture resolve_endpoint(const endpoint::EndpointResolverParams&) const override {
    base::fatal("not used");
  }
};

// Stores nothing: a lookup goes straight to the given resolver, so the resolver runs again for
// each lookup.
struct FakeIdentityCache : identity::ResolveCachedIdentity {
  std::string label = "FakeIdentityCache";
  // Empty means validate_final_config succeeds; once set, validation fails with this error.
  base::BoxError final_error;
  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  identity::IdentityFuture resolve_cached_identity(identity::SharedIdentityResolver r,
                                                   const runtime_components::RuntimeComponents& rc,
                                                   const ConfigBag& bag) const override {
    return r->resolve_identity(rc, bag);
  }
  base::Result<void, base::BoxError> validate_final_config(const runtime_components::RuntimeComponents&,
                                                           const ConfigBag&) const override {
    if (final_error) return base::err(final_error);
    return {};
  }
};

// Identity data for tests.
struct Login {
  // Written out by hand, so it has to follow if the type or the namespace is renamed.
  static constexpr std::string_view TYPE_PATH = "fakes::Login";
  std::string user;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Login").field("user", user).finish(); }
};

// Answers at once with a Login for user "id", whatever components and config it is given.
struct FakeResolver : identity::ResolveIdentity {
  // Returned unchanged by cache_partition(); empty unless a test sets it.
  std::optional<identity::IdentityCachePartition> partition;
  void debug_fmt(base::Formatter& f) const override { f.write("FakeResolver"); }
  identity::IdentityFuture resolve_identity(const runtime_components::RuntimeComponents&,
                                            const ConfigBag&) const override {
    return identity::IdentityFuture::ready(identity::Identity::new_(Login{"id"}, std::nullopt));
  }
  std::optional<identity::IdentityCachePartition> cache_partition() const override { return partition; }
};

// Reports success and leaves the request as it was, so no signature is added.
struct FakeSigner : auth::Sign {
  void debug_fmt(base::Formatter& f) const override { f.write("FakeSigner"); }
  base::Result<void, base::BoxError> sign_http_request(klt_tamber_runtime_api::http::Request&,
                                                       const identity::Identity&,
                                                       const klt_tamber_types::document::Document*,
                                                       const runtime_components::RuntimeComponents&,
                                                       const ConfigBag&) const override {
    return {};
  }
};

struct FakeAuthScheme : auth::AuthScheme {
  // Has to equal the id the option resolver offers and the one the identity resolver is registered
  // under.
  std::string id = "sigv4";
  std::string label = "FakeAuthScheme";
  // A member because signer() gives out a reference to it, which is valid only as long as this
  // scheme lives.
  FakeSigner signer_;
  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId(id); }
  const auth::Sign& signer() const override { return signer_; }
};

// Lets the first attempt go ahead and declines a retry whatever the outcome was.
struct FakeRetryStrategy : retries::RetryStrategy {
  std::string label = "FakeRetryStrategy";
  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  base::Result<retries::AttemptDecision, base::BoxError> should_attempt_initial_request(
      const runtime_components::RuntimeComponents&, const ConfigBag&) const override {
    return retries::AttemptDecision::proceed();
  }
  base::Result<retries::AttemptDecision, base::BoxError> should_attempt_retry(
      const interceptors::context::InterceptorContext&, const runtime_components::RuntimeComponents&,
      const ConfigBag&) const override {
    return retries::AttemptDecision::decline();
  }
};

// Neither asks for a retry nor forbids one; instances differ in label and priority. name() is the
// same for all of them, so tell them apart by the label in their debug text.
struct FakeClassifier : retries::classifiers::ClassifyRetry {
  std::string label;
  retries::classifiers::ClassifierPriority prio = retries::classifiers::ClassifierPriority::other(0);
  FakeClassifier(std::string l, retries::classifiers::ClassifierPriority p) : label(std::move(l)), prio(p) {}
  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  retries::classifiers::RetryAction classify_retry(
      const interceptors::context::InterceptorContext&) const override {
    return retries::classifiers::RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "FakeClassifier"; }
  retries::classifiers::ClassifierPriority priority() const override { return prio; }
};

// A builder holding every required component.
inline runtime_components::RuntimeComponentsBuilder complete_builder(std::string_view name) {
  using auth::static_resolver::StaticAuthSchemeOptionResolver;
  runtime_components::RuntimeComponentsBuilder b(name);
  // The uses of "sigv4" here and the default id of FakeAuthScheme belong together; changing one
  // alone leaves the scheme without an option or an identity. No time source or sleep is set.
  b.set_auth_scheme_option_resolver(StaticAuthSchemeOptionResolver({auth::AuthSchemeId("sigv4")}))
      .set_endpoint_resolver(FakeEndpointResolver{})
      .push_auth_scheme(FakeAuthScheme{})
      .set_identity_cache(FakeIdentityCache{})
      .set_identity_resolver(auth::AuthSchemeId("sigv4"), FakeResolver{})
      .set_retry_strategy(FakeRetryStrategy{});
  return b;
}

// Every required component, the system clock and the runtime's sleep: for code that waits in real
// time, such as an identity cache.
inline runtime_components::RuntimeComponents real_time_components(std::string_view name) {
  auto b = complete_builder(name);
  b.set_time_source(klt_tamber_async::time::default_time_source())
      .set_sleep_impl(*klt_tamber_async::rt::sleep::default_async_sleep());
  // build() is called on an rvalue, hence the move; b is not used again. The result is
  // dereferenced directly because complete_builder has filled the required components.
  return *std::move(b).build();
}

// An error with a message and an optional cause.
inline base::BoxError msg(std::string text, base::BoxError cause = {}) {
  // An empty cause ends the chain; nested calls make a longer one, as in msg("outer",
  // msg("inner")).
  return base::BoxError(base::StringError(std::move(text), std::move(cause)));
}

}  // namespace fakes
