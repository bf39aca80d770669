#pragma once
// The default identity cache: one cached identity per resolver partition, served until shortly
// before it expires, loaded on demand under a time limit, one load at a time per partition.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/error.h"
#include "base/time.h"
#include "klt_tamber_runtime/expiring_cache.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime::client::identity::cache::lazy {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::identity::cache::lazy";

namespace api = klt_tamber_runtime_api::client::identity;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using klt_tamber_types::config_bag::ConfigBag;

inline constexpr base::Duration DEFAULT_LOAD_TIMEOUT = base::Duration::from_secs(5);
inline constexpr base::Duration DEFAULT_BUFFER_TIME = base::Duration::from_secs(10);
inline constexpr base::Duration DEFAULT_EXPIRATION = base::Duration::from_secs(15 * 60);

// A draw in [0, 0.5) from a fast per-thread generator.
double default_buffer_time_jitter_fraction();

// The load did not finish within the load time-out.
class TimedOutError final : public base::Error {
 public:
  explicit TimedOutError(base::Duration timeout) : timeout_(timeout) {}
  base::Duration timeout() const { return timeout_; }
  std::string display() const override {
    return "identity resolver timed out after " + base::debug(timeout_);
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("TimedOutError").field(timeout_).finish();
  }

 private:
  base::Duration timeout_;
};

using IdentityExpiringCache = expiring_cache::ExpiringCache<api::Identity, base::BoxError>;

class CachePartitions {
 public:
  explicit CachePartitions(base::Duration buffer_time)
      : buffer_time_(buffer_time), st_(std::make_shared<State>()) {}
  // The partition's cache, made on first use; the lock is never held across a wait.
  IdentityExpiringCache partition(api::IdentityCachePartition key) const;
  void debug_fmt(base::Formatter& f) const;

 private:
  struct State {
    mutable std::shared_mutex mu;
    std::map<size_t, IdentityExpiringCache> partitions;
  };
  base::Duration buffer_time_;
  std::shared_ptr<State> st_;
};

class LazyCache final : public api::ResolveCachedIdentity {
 public:
  struct Settings {
    base::Duration load_timeout;
    base::Duration buffer_time;
    std::function<double()> buffer_time_jitter_fraction;
    base::Duration default_expiration;
  };
  explicit LazyCache(Settings settings)
      : partitions_(settings.buffer_time), settings_(std::make_shared<const Settings>(std::move(settings))) {}

  void debug_fmt(base::Formatter& f) const override;
  // Needs a time source and an async sleep in `components` (the validations below see to it).
  api::IdentityFuture resolve_cached_identity(api::SharedIdentityResolver resolver,
                                              const RuntimeComponents& components,
                                              const ConfigBag& bag) const override;
  base::Result<void, base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder& components,
                                                                 const ConfigBag& bag) const override;
  base::Result<void, base::BoxError> validate_final_config(const RuntimeComponents& components,
                                                           const ConfigBag& bag) const override;

 private:
  CachePartitions partitions_;
  std::shared_ptr<const Settings> settings_;
};

class LazyCacheBuilder {
 public:
  LazyCacheBuilder load_timeout(base::Duration d) && {
    load_timeout_ = d;
    return std::move(*this);
  }
  LazyCacheBuilder buffer_time(base::Duration d) && {
    buffer_time_ = d;
    return std::move(*this);
  }
  // Must return finite, non-negative values; anything else counts as no jitter.
  LazyCacheBuilder buffer_time_jitter_fraction(std::function<double()> fn) && {
    buffer_time_jitter_fraction_ = std::move(fn);
    return std::move(*this);
  }
  // At least 15 minutes; less is a programming error that `build` stops on.
  LazyCacheBuilder default_expiration(base::Duration d) && {
    default_expiration_ = d;
    return std::move(*this);
  }
  api::SharedIdentityCache build() &&;

 private:
  std::optional<base::Duration> load_timeout_;
  std::optional<base::Duration> buffer_time_;
  std::function<double()> buffer_time_jitter_fraction_;
  std::optional<base::Duration> default_expiration_;
};

}  // namespace klt_tamber_runtime::client::identity::cache::lazy
