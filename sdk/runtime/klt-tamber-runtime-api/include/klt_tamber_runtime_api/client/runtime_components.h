/*
 * Gathers an operation's parts in a changeable builder and freezes them into a RuntimeComponents
 * that has no setters. The setters turn their argument into a shared handle and stamp it with the
 * builder's name, merge_from lays one builder over another, and build() yields the finished set or
 * a BuildError. Validators travel along with the components and have two stages, one on the
 * builder and one on the finished set. One macro list of single slots generates the builder's
 * setters, getters and fields.
 */
#pragma once
// The components one operation runs with. Builders are named; every stored component remembers the
// builder that stored it (Tracked), so a merged set still tells who contributed what. Builders are
// merged in plugin order and built once per operation.

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::runtime_components {

using auth::AuthSchemeId;
using auth::SharedAuthScheme;
using auth::SharedAuthSchemeOptionResolver;
using base::BoxError;
using endpoint::SharedEndpointResolver;
using http::SharedHttpClient;
using identity::SharedIdentityCache;
using identity::SharedIdentityResolver;
using interceptors::SharedInterceptor;
using klt_tamber_async::rt::sleep::SharedAsyncSleep;
using klt_tamber_async::time::SharedTimeSource;
using klt_tamber_types::config_bag::ConfigBag;
using retries::SharedRetryStrategy;
using retries::classifiers::SharedRetryClassifier;

// Pairs a component with the name of the builder that stored it. The origin is a view and not a
// copy, so the name has to outlive every entry stamped with it; a string literal does.
template <class H>
struct Tracked {
  std::string_view origin;
  H value;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Tracked").field("_origin", origin).field("value", value).finish();
  }
};

// Both checks succeed by default, so a validator overrides just the stage it cares about. The base
// check sees a builder in which components may still be absent; the final check sees a completed
// set.
class ValidateConfig {
 public:
  virtual ~ValidateConfig() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual base::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                   const ConfigBag&) const {
    return {};
  }
  virtual base::Result<void, BoxError> validate_final_config(const RuntimeComponents&,
                                                             const ConfigBag&) const {
    return {};
  }
};

// A validator object, or a plain function that checks the base client configuration only.
class SharedConfigValidator {
 public:
  using StaticFn = base::Result<void, BoxError> (*)(const RuntimeComponentsBuilder&, const ConfigBag&);
  static SharedConfigValidator base_client_config_fn(StaticFn fn) { return SharedConfigValidator(fn); }
  template <class T>
  requires std::derived_from<T, ValidateConfig>
  static SharedConfigValidator new_(T v) {
    // Turned into a pointer to the const base class first, because that is the type the private
    // constructor and the variant expect. Copies of the wrapper share this one validator.
    return SharedConfigValidator(
        std::shared_ptr<const ValidateConfig>(std::make_shared<const T>(std::move(v))));
  }
  base::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder& b,
                                                           const ConfigBag& bag) const;
  base::Result<void, BoxError> validate_final_config(const RuntimeComponents& c, const ConfigBag& bag) const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("SharedConfigValidator")
        .field_display("inner", inner_.index() == 0 ? "StaticFn" : "Shared")
        .finish();
  }

 private:
  explicit SharedConfigValidator(StaticFn fn) : inner_(fn) {}
  explicit SharedConfigValidator(std::shared_ptr<const ValidateConfig> v) : inner_(std::move(v)) {}
  // The order of the alternatives counts: debug_fmt takes index 0 to be the plain function.
  std::variant<StaticFn, std::shared_ptr<const ValidateConfig>> inner_;
};

// Names the first missing required component.
class BuildError : public base::Error {
 public:
  explicit BuildError(std::string_view message) : message_(message) {}
  std::string display() const override { return std::string(message_); }
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("BuildError").field(message_).finish(); }

 private:
  // Only a view, so the text must outlive the error. A literal fits, a temporary std::string does
  // not; display() is what makes a copy.
  std::string_view message_;
};

// A small map keyed by scheme id; entries stay in insertion order, so copies list them alike.
template <class H>
using TrackedMap = std::vector<std::pair<AuthSchemeId, Tracked<H>>>;

namespace detail {
// Tells to_handle at compile time whether a value must be unwrapped first.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Turns whatever a setter was given into an optional handle. nullopt and an empty optional give
// nullopt, a filled optional is unwrapped and sent through again, and anything else goes to
// maybe_shared with H::new_ as the way to wrap a plain value. An optional inside an optional is
// thus peeled layer by layer.
template <class H, class V>
std::optional<H> to_handle(V&& v) {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<U, std::nullopt_t>) {
    return std::nullopt;
  } else if constexpr (is_optional<U>::value) {
    if (!v) return std::nullopt;
    // Forwarding before the dereference lets an optional passed as a temporary give up its content
    // by move.
    return to_handle<H>(*std::forward<V>(v));
  } else {
    return shared::maybe_shared<H>(std::forward<V>(v),
                                   [](auto&& x) { return H::new_(std::forward<decltype(x)>(x)); });
  }
}

// Searches linearly, replaces a match in place and appends otherwise, so an id occurs once.
// Inserting a, b and then a again leaves the order a, b, with a holding the new value and the new
// origin.
template <class H>
void map_insert(std::optional<TrackedMap<H>>& map, AuthSchemeId key, Tracked<H> value) {
  // The map is created with its first entry, so an unset optional means that nothing has been
  // stored.
  if (!map) map.emplace();
  for (auto& [k, v] : *map) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  map->emplace_back(std::move(key), std::move(value));
}

template <class H>
void debug_map(base::Formatter& f, const TrackedMap<H>& map) {
  auto m = f.debug_map();
  for (const auto& [k, v] : map) m.entry(k, v);
  m.finish();
}
}  // namespace detail

// The single slots: (field, handle type).
#define KLT_TAMBER_SINGLE_SLOTS(X)                               \
  X(auth_scheme_option_resolver, SharedAuthSchemeOptionResolver) \
  X(http_client, SharedHttpClient)                               \
  X(endpoint_resolver, SharedEndpointResolver)                   \
  X(identity_cache, SharedIdentityCache)                         \
  X(retry_strategy, SharedRetryStrategy)                         \
  X(time_source, SharedTimeSource)                               \
  X(sleep_impl, SharedAsyncSleep)

// Methods come in pairs: set_ and push_ change a named builder in place and return a reference,
// while with_ works on a temporary and returns the builder by value for chaining. Whatever goes in
// through them carries this builder's name as its origin.
class RuntimeComponentsBuilder {
 public:
  // The name is not copied, and every entry stored later receives the same view. It must therefore
  // outlive not only this builder but also the components built from it.
  explicit RuntimeComponentsBuilder(std::string_view builder_name) : builder_name_(builder_name) {}
  // Out of line: g++ 12 misreads inlined moves of the optional slots as uninitialised reads.
  RuntimeComponentsBuilder(const RuntimeComponentsBuilder&);
  RuntimeComponentsBuilder(RuntimeComponentsBuilder&&) noexcept;
  RuntimeComponentsBuilder& operator=(const RuntimeComponentsBuilder&);
  RuntimeComponentsBuilder& operator=(RuntimeComponentsBuilder&&) noexcept;
  ~RuntimeComponentsBuilder();

  std::string_view builder_name() const { return builder_name_; }

// Inside with_, *this is an lvalue, so it can call the set_ form and then move the whole builder
// out to the caller.
#define KLT_TAMBER_SINGLE_SETTERS(slot, Handle)                          \
  template <class V>                                                     \
  RuntimeComponentsBuilder& set_##slot(V&& v)& {                         \
    set_tracked(slot##_, detail::to_handle<Handle>(std::forward<V>(v))); \
    return *this;                                                        \
  }                                                                      \
  template <class V>                                                     \
  RuntimeComponentsBuilder with_##slot(V&& v)&& {                        \
    set_##slot(std::forward<V>(v));                                      \
    return std::move(*this);                                             \
  }                                                                      \
  std::optional<Handle> slot() const;
  // For http_client this yields set_http_client, with_http_client and a getter http_client() that
  // returns the handle without its origin. Passing nullopt to a setter clears the slot.
  KLT_TAMBER_SINGLE_SLOTS(KLT_TAMBER_SINGLE_SETTERS)
#undef KLT_TAMBER_SINGLE_SETTERS

  // Stored under the scheme's own id; a later scheme with the same id replaces the earlier.
  template <class V>
  RuntimeComponentsBuilder& push_auth_scheme(V&& scheme) & {
    // The argument must hold a scheme. Absence has a meaning only for the single slots, not here
    // or in the methods below for resolvers, interceptors and classifiers.
    SharedAuthScheme h = *detail::to_handle<SharedAuthScheme>(std::forward<V>(scheme));
    // The id has to be read before the next line moves the handle away.
    AuthSchemeId id = h->scheme_id();
    detail::map_insert(auth_schemes_, std::move(id), Tracked<SharedAuthScheme>{builder_name_, std::move(h)});
    return *this;
  }
  template <class V>
  RuntimeComponentsBuilder with_auth_scheme(V&& scheme) && {
    push_auth_scheme(std::forward<V>(scheme));
    return std::move(*this);
  }
  // The caller names the scheme id, since a resolver is not asked for one. A second resolver for
  // the same id takes the place of the first.
  template <class V>
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId id, V&& resolver) & {
    SharedIdentityResolver h = *detail::to_handle<SharedIdentityResolver>(std::forward<V>(resolver));
    detail::map_insert(identity_resolvers_, std::move(id),
                       Tracked<SharedIdentityResolver>{builder_name_, std::move(h)});
    return *this;
  }
  template <class V>
  RuntimeComponentsBuilder with_identity_resolver(AuthSchemeId id, V&& resolver) && {
    set_identity_resolver(std::move(id), std::forward<V>(resolver));
    return std::move(*this);
  }
  // Appends in call order without looking for duplicates, so pushing the same interceptor twice
  // stores two entries.
  template <class V>
  RuntimeComponentsBuilder& push_interceptor(V&& i) & {
    interceptors_.push_back({builder_name_, *detail::to_handle<SharedInterceptor>(std::forward<V>(i))});
    return *this;
  }
  template <class V>
  RuntimeComponentsBuilder with_interceptor(V&& i) && {
    push_interceptor(std::forward<V>(i));
    return std::move(*this);
  }
  // Kept in push order while building; the finished RuntimeComponents is what lists classifiers by
  // priority.
  template <class V>
  RuntimeComponentsBuilder& push_retry_classifier(V&& c) & {
    retry_classifiers_.push_back(
        {builder_name_, *detail::to_handle<SharedRetryClassifier>(std::forward<V>(c))});
    return *this;
  }
  template <class V>
  RuntimeComponentsBuilder with_retry_classifier(V&& c) && {
    push_retry_classifier(std::forward<V>(c));
    return std::move(*this);
  }
  // An absent handle empties the slot, which undoes an earlier value in this builder only. In a
  // merge an empty slot gives way to the filled one, so clearing a slot in a later builder does
  // not remove what an earlier one set.
  template <class H>
  void set_tracked(std::optional<Tracked<H>>& slot, std::optional<H> h) {
    if (h) {
      slot.emplace(Tracked<H>{builder_name_, std::move(*h)});
    } else {
      slot.reset();
    }
  }

  // Takes a ready wrapper and does no conversion; a plain function goes through
  // SharedConfigValidator::base_client_config_fn first, a validator object through new_.
  RuntimeComponentsBuilder& push_config_validator(SharedConfigValidator v) & {
    config_validators_.push_back({builder_name_, std::move(v)});
    return *this;
  }
  RuntimeComponentsBuilder with_config_validator(SharedConfigValidator v) && {
    push_config_validator(std::move(v));
    return std::move(*this);
  }

  // Unset as long as no scheme has been stored, so check the optional before going through the
  // entries.
  const std::optional<TrackedMap<SharedAuthScheme>>& auth_schemes() const { return auth_schemes_; }
  const std::optional<TrackedMap<SharedIdentityResolver>>& identity_resolvers() const {
    return identity_resolvers_;
  }
  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const { return retry_classifiers_; }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const { return config_validators_; }

  // Single slots: the other's value when it has one; maps: the other's entries win per id; lists: the
  // other's entries after ours. The name stays ours.
  RuntimeComponentsBuilder merge_from(const RuntimeComponentsBuilder& other) &&;
  // Reads the builder as it stands, so it has to run before build(), which consumes it.
  base::Result<void, BoxError> validate_base_client_config(const ConfigBag& bag) const;
  // The finished set holds the auth scheme option resolver, endpoint resolver, identity cache and
  // retry strategy without an optional, so those slots must be filled by now. The HTTP client,
  // time source and sleep implementation may be absent.
  base::Result<RuntimeComponents, BuildError> build() &&;

  void debug_fmt(base::Formatter& f) const;

 private:
  // Lets the constructor of the finished set take the private slots directly.
  friend class RuntimeComponents;
  std::string_view builder_name_;
// Uses the same list as the setters, so a slot added to KLT_TAMBER_SINGLE_SLOTS gains its field,
// setters and getter declaration together. RuntimeComponents spells out its members and getters by
// hand and has to be extended separately.
#define KLT_TAMBER_SINGLE_FIELD(slot, Handle) std::optional<Tracked<Handle>> slot##_;
  KLT_TAMBER_SINGLE_SLOTS(KLT_TAMBER_SINGLE_FIELD)
#undef KLT_TAMBER_SINGLE_FIELD
  std::optional<TrackedMap<SharedAuthScheme>> auth_schemes_;
  std::optional<TrackedMap<SharedIdentityResolver>> identity_resolvers_;
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

// The process-wide builder with nothing set, named "empty".
const RuntimeComponentsBuilder& empty_runtime_components_builder();

// The constructor is private and the builder a friend, so a new set comes from build(). As a
// GetIdentityResolver it can be handed to code that only needs to look up a resolver by scheme id.
class RuntimeComponents : public auth::GetIdentityResolver {
 public:
  // Copies the handle out of its Tracked wrapper; the origin is not passed on. The other single
  // getters do the same.
  SharedAuthSchemeOptionResolver auth_scheme_option_resolver() const {
    return auth_scheme_option_resolver_.value;
  }
  // May be nullopt even in a finished set, as with time_source() and sleep_impl(), so callers must
  // handle the missing case.
  std::optional<SharedHttpClient> http_client() const {
    return http_client_ ? std::optional<SharedHttpClient>(http_client_->value) : std::nullopt;
  }
  SharedEndpointResolver endpoint_resolver() const { return endpoint_resolver_.value; }
  SharedIdentityCache identity_cache() const { return identity_cache_.value; }
  SharedRetryStrategy retry_strategy() const { return retry_strategy_.value; }
  std::optional<SharedTimeSource> time_source() const {
    return time_source_ ? std::optional<SharedTimeSource>(time_source_->value) : std::nullopt;
  }
  std::optional<SharedAsyncSleep> sleep_impl() const {
    return sleep_impl_ ? std::optional<SharedAsyncSleep>(sleep_impl_->value) : std::nullopt;
  }
  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  // In priority order.
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const { return retry_classifiers_; }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const { return config_validators_; }

  // The id may be one for which nothing was stored, so the result is optional and has to be
  // checked before use.
  std::optional<SharedAuthScheme> auth_scheme(const AuthSchemeId& id) const;
  std::optional<SharedIdentityResolver> identity_resolver(const AuthSchemeId& id) const override;
  // The second validation stage. Validators made from a plain function have no check for it, since
  // they cover the base client configuration only.
  base::Result<void, BoxError> validate_final_config(const ConfigBag& bag) const;

  void debug_fmt(base::Formatter& f) const;

 private:
  friend class RuntimeComponentsBuilder;
  // Not public because the members below without an optional leave no room for a missing part;
  // build() is the step that can report one.
  RuntimeComponents(RuntimeComponentsBuilder&& b);

  Tracked<SharedAuthSchemeOptionResolver> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  Tracked<SharedEndpointResolver> endpoint_resolver_;
  // A plain map, where the builder has an optional one: after building, never set and empty are no
  // longer told apart.
  TrackedMap<SharedAuthScheme> auth_schemes_;
  Tracked<SharedIdentityCache> identity_cache_;
  TrackedMap<SharedIdentityResolver> identity_resolvers_;
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  Tracked<SharedRetryStrategy> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  // Kept beyond the build so that validate_final_config can run them against this set.
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

}  // namespace klt_tamber_runtime_api::client::runtime_components
