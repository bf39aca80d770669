/*
 * Caches identities per partition and loads a new one when the cached one is missing or expired.
 * LazyCache takes the time, starts the load timeout and picks a partition, then hands back a
 * pending future; resolve answers from that partition or has it run load, which races the resolver
 * against the timeout. CachePartitions creates a partition on first use, under a lock shared by
 * all callers. The settings are shared by pointer, while the runtime components and config bag are
 * borrowed and must outlive the future. Both validate methods check for the time source and sleep
 * that resolving needs.
 */
#include "klt_tamber_runtime/client/identity/cache/lazy.h"

#include <cmath>
#include <mutex>
#include <random>

#include "base/fatal.h"
#include "base/log.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_types/date_time.h"

namespace klt_tamber_runtime::client::identity::cache::lazy {

namespace {

using base::BoxError;
using klt_tamber_async::rt::sleep::Sleep;
using klt_tamber_async::time::SharedTimeSource;

constexpr std::string_view NO_TIME_SOURCE =
    "Lazy identity caching requires a time source to be configured. Set a time source using the "
    "`time_source` method on config. If this isn't possible, then disable identity caching by calling the "
    "`identity_cache` method on config with `IdentityCache::no_cache()`";
constexpr std::string_view NO_SLEEP =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl using "
    "the `sleep_impl` method on config. If this isn't possible, then disable identity caching by calling "
    "the `identity_cache` method on config with `IdentityCache::no_cache()`";

// The time source is checked first, so when both are missing the error names only that one.
base::Result<void, BoxError> validate(bool has_time_source, bool has_sleep) {
  if (!has_time_source) return base::err(BoxError(base::StringError(std::string(NO_TIME_SOURCE))));
  if (!has_sleep) return base::err(BoxError(base::StringError(std::string(NO_SLEEP))));
  return {};
}

// Used for the durations in the log message; a clock that moved back shows as zero instead of
// failing the load.
base::Duration since_or_zero(base::SystemTime later, base::SystemTime earlier) {
  auto d = later.duration_since(earlier);
  return d ? *d : base::Duration::zero();
}

// buffer_time * fraction; a fraction that is negative, not finite or out of range adds nothing.
base::Duration jitter_of(base::Duration buffer_time, double fraction) {
  // For example, a buffer of 10 s and a fraction of 0.25 give 2.5 s.
  if (!std::isfinite(fraction) || fraction < 0) return base::Duration::zero();
  return base::Duration::try_from_secs_f64(buffer_time.as_secs_f64() * fraction)
      .value_or(base::Duration::zero());
}

using Loaded = IdentityExpiringCache::Loaded;

// The load itself: the resolver against the sleep made when the request began.
base::Task<base::Result<Loaded, BoxError>> load(std::shared_ptr<const LazyCache::Settings> settings,
                                                api::SharedIdentityResolver resolver, SharedTimeSource ts,
                                                std::shared_ptr<Sleep> sleep, base::SystemTime now,
                                                base::SystemTime start_time,
                                                const RuntimeComponents* components, const ConfigBag* bag) {
  orchestrator::Span span(orchestrator::SpanMeta{base::log::Level::Debug, TARGET}, orchestrator::LogScope(),
                          "lazy_load_identity");
  auto fut = resolver->resolve_identity(*components, *bag);
  // The time-out error is the starting value, so losing the race below needs no branch of its own:
  // resolved simply keeps it.
  base::Result<api::Identity, BoxError> resolved = base::err(BoxError(TimedOutError(settings->load_timeout)));
  if (fut.is_ready()) {
    // The resolver is asked first: an answer at hand wins over any deadline.
    resolved = fut.get();
  } else {
    auto inner = fut.get_async();
    // The sleep is moved out of its shared holder, so it can serve one race only.
    auto raced_task = klt_tamber_async::future::timeout::timeout(std::move(inner), std::move(*sleep));
    auto raced = co_await std::move(raced_task);
    if (raced) resolved = std::move(*raced);
  }
  if (!resolved) co_return base::err(std::move(resolved.error()));

  const auto& own = resolved->expiration();
  // The identity's own expiration wins. Without one, the default lifetime counts from when the
  // request began, not from when the load ended; if that sum overflows, the current system time is
  // used, which leaves no lifetime to cache.
  base::SystemTime expiration =
      own ? *own : now.checked_add(settings->default_expiration).value_or(base::SystemTime::now());
  const base::Duration jitter = jitter_of(settings->buffer_time, settings->buffer_time_jitter_fraction());
  const base::SystemTime current = ts->now();
  if (base::log::enabled(base::log::Level::Debug, TARGET)) {
    std::string message = "identity cache miss occurred; added new identity (took " +
                          base::debug(since_or_zero(current, start_time)) + ")";
    ORCH_LOG(span.scope(), base::log::Level::Debug, TARGET, message,
             base::log::disp("new_expiration", klt_tamber_types::DateTime::from_system_time(expiration)),
             base::log::dbg("valid_for", since_or_zero(expiration, current)),
             base::log::dbg("partition", resolver.cache_partition()));
  }
  // The jitter moves only the expiry kept beside the identity; the identity's own expiration stays
  // as it was. An expiration of 12:00:00 with 2.5 s of jitter is stored as 12:00:02.5, and a sum
  // that overflows falls back to the plain expiration.
  co_return Loaded(std::move(*resolved), expiration.checked_add(jitter).value_or(expiration));
}

base::Task<base::Result<api::Identity, BoxError>> resolve(
    std::shared_ptr<const LazyCache::Settings> settings, IdentityExpiringCache cache,
    api::SharedIdentityResolver resolver, SharedTimeSource ts, std::shared_ptr<Sleep> sleep,
    base::SystemTime now, const RuntimeComponents* components, const ConfigBag* bag) {
  // A hit ends here, before the loader is made, so the resolver is not called. The check uses the
  // time taken when the request began.
  if (auto cached = cache.yield_or_clear_if_expired(now)) {
    BASE_DEBUG(TARGET, "loaded identity from cache", base::log::dbg("buffer_time", settings->buffer_time),
               base::log::dbg("cached_expiration", cached->expiration()), base::log::dbg("now", now));
    co_return std::move(*cached);
  }
  const base::SystemTime start_time = ts->now();
  // The loader captures this coroutine's locals by reference, so it must not run after the frame
  // is gone. Awaiting the cache's task below keeps the frame alive in the meantime.
  IdentityExpiringCache::Loader loader = [&]() {
    return load(settings, resolver, ts, sleep, now, start_time, components, bag);
  };
  auto task = cache.get_or_load(std::move(loader));
  auto result = co_await std::move(task);
  BASE_DEBUG(TARGET, "loaded identity");
  co_return result;
}

}  // namespace

// Gives a fraction from 0 up to but not including 0.5. The top 53 bits of the product fill a
// double's precision, scaling by 2^-53 puts them in [0, 1), and the last step halves that: a
// shifted value of 2^52 becomes 0.5 and then 0.25.
double default_buffer_time_jitter_fraction() {
  // xorshift64*: jitter needs speed, not unpredictability.
  thread_local uint64_t state = [] {
    // Each thread seeds a state of its own, so no lock is needed. A zero state would stay zero
    // through all the shifts and xors, so a zero seed is replaced by a fixed nonzero one.
    std::random_device rd;
    uint64_t s = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return s == 0 ? 0x9e3779b97f4a7c15ull : s;
  }();
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  const uint64_t x = state * 0x2545F4914F6CDD1Dull;
  return static_cast<double>(x >> 11) * 0x1.0p-53 / 2.0;
}

// Looks the key up under a shared lock first, so callers of a known partition do not block one
// another. The exclusive lock is taken only on a miss.
IdentityExpiringCache CachePartitions::partition(api::IdentityCachePartition key) const {
  {
    std::shared_lock lk(st_->mu);
    auto it = st_->partitions.find(key.value());
    if (it != st_->partitions.end()) return it->second;
  }
  std::unique_lock lk(st_->mu);
  // Another thread may have added the partition between the two locks. try_emplace then leaves
  // that entry in place and the cache built here is dropped, so both callers end up with the same
  // partition.
  auto it = st_->partitions.try_emplace(key.value(), IdentityExpiringCache(buffer_time_)).first;
  return it->second;
}

// Holds the shared lock while printing, so no partition can be added during the walk over the map.
void CachePartitions::debug_fmt(base::Formatter& f) const {
  std::shared_lock lk(st_->mu);
  f.debug_struct("CachePartitions")
      .field_with("partitions",
                  [&](base::Formatter& ff) {
                    auto m = ff.debug_map();
                    for (const auto& [k, v] : st_->partitions) m.entry(k, v);
                    m.finish();
                  })
      .field("buffer_time", buffer_time_)
      .finish();
}

void LazyCache::debug_fmt(base::Formatter& f) const {
  f.debug_struct("LazyCache")
      .field("partitions", partitions_)
      .field("load_timeout", settings_->load_timeout)
      .field("buffer_time", settings_->buffer_time)
      .field_with("buffer_time_jitter_fraction", [](base::Formatter& ff) { ff.write("Fn"); })
      .field("default_expiration", settings_->default_expiration)
      .finish();
}

// The returned future keeps plain pointers to components and bag, so the caller has to keep both
// alive until it has finished.
api::IdentityFuture LazyCache::resolve_cached_identity(api::SharedIdentityResolver resolver,
                                                       const RuntimeComponents& components,
                                                       const ConfigBag& bag) const {
  auto ts = components.time_source();
  auto sleep_impl = components.sleep_impl();
  // Both validate methods reject a config without a time source or sleep, so a missing one at this
  // point is treated as a programming error and not as a result.
  if (!ts)
    base::fatal("Instructions on how to fix this are included in the validation messages. This is a bug.");
  if (!sleep_impl)
    base::fatal("Instructions on how to fix this are included in the validation messages. This is a bug.");
  // One reading serves the whole request: it decides whether a cached identity has expired and is
  // the base for the default expiration.
  const base::SystemTime now = (*ts)->now();
  // Made before the cache is consulted: time spent waiting on another caller's load counts too.
  auto sleep = std::make_shared<Sleep>((*sleep_impl)->sleep(settings_->load_timeout));
  IdentityExpiringCache cache = partitions_.partition(resolver.cache_partition());
  return api::IdentityFuture::pending(
      [settings = settings_, cache = std::move(cache), resolver = std::move(resolver), ts = std::move(*ts),
       sleep = std::move(sleep), now, components = &components,
       bag = &bag]() { return resolve(settings, cache, resolver, ts, sleep, now, components, bag); });
}

// Checks the builder before the components are final; validate_final_config repeats the check on
// the finished ones.
base::Result<void, base::BoxError> LazyCache::validate_base_client_config(
    const RuntimeComponentsBuilder& components, const ConfigBag&) const {
  return validate(components.time_source().has_value(), components.sleep_impl().has_value());
}

base::Result<void, base::BoxError> LazyCache::validate_final_config(const RuntimeComponents& components,
                                                                    const ConfigBag&) const {
  return validate(components.time_source().has_value(), components.sleep_impl().has_value());
}

api::SharedIdentityCache LazyCacheBuilder::build() && {
  const base::Duration default_expiration = default_expiration_.value_or(DEFAULT_EXPIRATION);
  // The default doubles as the minimum: a value equal to it passes, a shorter one is fatal.
  if (default_expiration < DEFAULT_EXPIRATION) base::fatal("default_expiration must be at least 15 minutes");
  // Values left unset get their defaults here, so load can call the jitter function without
  // checking that one was given.
  return api::SharedIdentityCache::new_(LazyCache(LazyCache::Settings{
      .load_timeout = load_timeout_.value_or(DEFAULT_LOAD_TIMEOUT),
      .buffer_time = buffer_time_.value_or(DEFAULT_BUFFER_TIME),
      .buffer_time_jitter_fraction = buffer_time_jitter_fraction_
                                         ? std::move(buffer_time_jitter_fraction_)
                                         : std::function<double()>(default_buffer_time_jitter_fraction),
      .default_expiration = default_expiration,
  }));
}

}  // namespace klt_tamber_runtime::client::identity::cache::lazy
