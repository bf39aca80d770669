#pragma once
// Identity caches of the runtime. NoCache keeps nothing: every resolution asks the resolver, for
// resolvers that cache by themselves. The lazy cache (cache/lazy.h) is the default.

#include "klt_tamber_runtime/client/identity/cache/lazy.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime::client::identity::cache {

namespace api = klt_tamber_runtime_api::client::identity;

class NoCache : public api::ResolveCachedIdentity {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoCache"); }
  api::IdentityFuture resolve_cached_identity(
      api::SharedIdentityResolver resolver,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
      const klt_tamber_types::config_bag::ConfigBag& bag) const override {
    // The resolver's own future, whatever its form: one that waits stays awaitable.
    return resolver->resolve_identity(components, bag);
  }
};

struct IdentityCache {
  static lazy::LazyCacheBuilder lazy() { return lazy::LazyCacheBuilder(); }
  static api::SharedIdentityCache no_cache() { return api::SharedIdentityCache::new_(NoCache{}); }
};

}  // namespace klt_tamber_runtime::client::identity::cache
