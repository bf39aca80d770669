/*
 * Collects components in a builder and turns it into the set that later code looks components up
 * in. Builders are layered with `merge_from`, where the later one wins for single slots and adds
 * to the lists. `build` refuses a builder that lacks a required component; the `RuntimeComponents`
 * constructor then takes over the contents and sorts the retry classifiers. Validation has two
 * stages, one on the builder and one on the built set.
 */
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime_api::client::runtime_components {

namespace {

template <class H>
void merge_map(std::optional<TrackedMap<H>>& into, const std::optional<TrackedMap<H>>& from) {
  // Unset and empty differ: an unset source leaves the target as it was, while a source map
  // without entries still makes the target present, which is what `build` tests for.
  if (!from) return;
  if (!into) into.emplace();
  for (const auto& [k, v] : *from) detail::map_insert(into, k, v);
}

template <class T>
void append(std::vector<T>& into, const std::vector<T>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

// Keeps an unset map, printed as None, apart from an empty one, printed as Some with no entries.
template <class T>
void debug_opt_map(base::DebugStruct& s, std::string_view name, const std::optional<TrackedMap<T>>& m) {
  s.field_with(name, [&](base::Formatter& f) {
    if (m) {
      f.debug_tuple("Some").field_with([&](base::Formatter& ff) { detail::debug_map(ff, *m); }).finish();
    } else {
      f.write("None");
    }
  });
}

}  // namespace

RuntimeComponentsBuilder::RuntimeComponentsBuilder(const RuntimeComponentsBuilder&) = default;
RuntimeComponentsBuilder::RuntimeComponentsBuilder(RuntimeComponentsBuilder&&) noexcept = default;
RuntimeComponentsBuilder& RuntimeComponentsBuilder::operator=(const RuntimeComponentsBuilder&) = default;
RuntimeComponentsBuilder& RuntimeComponentsBuilder::operator=(RuntimeComponentsBuilder&&) noexcept = default;
RuntimeComponentsBuilder::~RuntimeComponentsBuilder() = default;

// Out of line for the same reason as the copies above.
#define KLT_TAMBER_SINGLE_ACCESSOR(slot, Handle)                 \
  std::optional<Handle> RuntimeComponentsBuilder::slot() const { \
    if (!slot##_) return std::nullopt;                           \
    return slot##_->value;                                       \
  }
// Defines one accessor per slot, returning the bare handle by value without the wrapper it is
// stored in.
KLT_TAMBER_SINGLE_SLOTS(KLT_TAMBER_SINGLE_ACCESSOR)
#undef KLT_TAMBER_SINGLE_ACCESSOR

RuntimeComponentsBuilder RuntimeComponentsBuilder::merge_from(const RuntimeComponentsBuilder& other) && {
// A slot set in `other` replaces ours and an unset one leaves ours alone. With an http client in
// this builder and only a retry strategy in `other`, the result has both.
#define KLT_TAMBER_MERGE_SINGLE(slot, Handle) \
  if (other.slot##_) slot##_ = other.slot##_;
  KLT_TAMBER_SINGLE_SLOTS(KLT_TAMBER_MERGE_SINGLE)
#undef KLT_TAMBER_MERGE_SINGLE
  merge_map(auth_schemes_, other.auth_schemes_);
  merge_map(identity_resolvers_, other.identity_resolvers_);
  // The lists are joined, ours first, and duplicates stay: 2 interceptors merged with 3 give 5.
  append(interceptors_, other.interceptors_);
  append(retry_classifiers_, other.retry_classifiers_);
  append(config_validators_, other.config_validators_);
  return std::move(*this);
}

base::Result<void, BoxError> RuntimeComponentsBuilder::validate_base_client_config(
    const ConfigBag& bag) const {
  // BASE_TRY returns at the first error, so the checks after it don't run. The http client and
  // identity cache are tested for presence because a builder may still be partial at this stage.
  for (const auto& v : config_validators_) BASE_TRY(v.value.validate_base_client_config(*this, bag));
  if (http_client_) BASE_TRY(http_client_->value->validate_base_client_config(*this, bag));
  if (identity_cache_) BASE_TRY(identity_cache_->value->validate_base_client_config(*this, bag));
  return {};
}

base::Result<RuntimeComponents, BuildError> RuntimeComponentsBuilder::build() && {
  // The first missing component decides the message. The http client, time source and sleep may
  // stay unset, and the lists may be empty. For the two maps the test is on presence, so a map
  // that is set but has no entries passes.
  if (!auth_scheme_option_resolver_) {
    return base::err(BuildError("the `auth_scheme_option_resolver` runtime component is required"));
  }
  if (!endpoint_resolver_)
    return base::err(BuildError("the `endpoint_resolver` runtime component is required"));
  if (!auth_schemes_)
    return base::err(BuildError("at least one `auth_schemes` runtime component is required"));
  if (!identity_cache_) return base::err(BuildError("the `identity_cache` runtime component is required"));
  if (!identity_resolvers_) {
    return base::err(BuildError("at least one `identity_resolvers` runtime component is required"));
  }
  if (!retry_strategy_) return base::err(BuildError("the `retry_strategy` runtime component is required"));
  return RuntimeComponents(std::move(*this));
}

void RuntimeComponentsBuilder::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("RuntimeComponentsBuilder");
  s.field("builder_name", builder_name_);
  s.field("auth_scheme_option_resolver", auth_scheme_option_resolver_);
  s.field("http_client", http_client_);
  s.field("endpoint_resolver", endpoint_resolver_);
  debug_opt_map(s, "auth_schemes", auth_schemes_);
  s.field("identity_cache", identity_cache_);
  debug_opt_map(s, "identity_resolvers", identity_resolvers_);
  s.field("interceptors", interceptors_);
  s.field("retry_classifiers", retry_classifiers_);
  s.field("retry_strategy", retry_strategy_);
  s.field("time_source", time_source_);
  s.field("sleep_impl", sleep_impl_);
  s.field("config_validators", config_validators_);
  s.finish();
}

const RuntimeComponentsBuilder& empty_runtime_components_builder() {
  // Built on first use and kept until the program exits, so callers can hold the reference without
  // owning the builder.
  static const RuntimeComponentsBuilder empty("empty");
  return empty;
}

// Needs the six slots that `build` checks to be set, since the initializers dereference them
// without a test, and that is undefined for an empty optional. A new required component needs both
// a check there and a dereference here.
RuntimeComponents::RuntimeComponents(RuntimeComponentsBuilder&& b)
    : auth_scheme_option_resolver_(std::move(*b.auth_scheme_option_resolver_)),
      http_client_(std::move(b.http_client_)),
      endpoint_resolver_(std::move(*b.endpoint_resolver_)),
      auth_schemes_(std::move(*b.auth_schemes_)),
      identity_cache_(std::move(*b.identity_cache_)),
      identity_resolvers_(std::move(*b.identity_resolvers_)),
      interceptors_(std::move(b.interceptors_)),
      retry_classifiers_(std::move(b.retry_classifiers_)),
      retry_strategy_(std::move(*b.retry_strategy_)),
      time_source_(std::move(b.time_source_)),
      sleep_impl_(std::move(b.sleep_impl_)),
      config_validators_(std::move(b.config_validators_)) {
  // Ahead only when strictly lower, so equal priorities keep the order they were added in.
  std::stable_sort(retry_classifiers_.begin(), retry_classifiers_.end(),
                   [](const auto& lhs, const auto& rhs) {
                     // Sorts ascending: priorities 20, 10, 20 become 10, 20, 20, with the two 20s
                     // in their old order. The comparison has to stay strict, as `<=` would break
                     // the contract of std::stable_sort.
                     return lhs.value->priority().order_value() < rhs.value->priority().order_value();
                   });
}

std::optional<SharedAuthScheme> RuntimeComponents::auth_scheme(const AuthSchemeId& id) const {
  // Scans the map's entries in turn and returns a copy of the first match's handle.
  for (const auto& [k, v] : auth_schemes_) {
    if (k == id) return v.value;
  }
  return std::nullopt;
}

std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(const AuthSchemeId& id) const {
  for (const auto& [k, v] : identity_resolvers_) {
    if (k == id) return v.value;
  }
  return std::nullopt;
}

base::Result<void, BoxError> RuntimeComponents::validate_final_config(const ConfigBag& bag) const {
  for (const auto& v : config_validators_) BASE_TRY(v.value.validate_final_config(*this, bag));
  if (http_client_) BASE_TRY(http_client_->value->validate_final_config(*this, bag));
  // Needs no presence test, because `build` doesn't succeed without an identity cache; the http
  // client is still optional here.
  BASE_TRY(identity_cache_.value->validate_final_config(*this, bag));
  return {};
}

void RuntimeComponents::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("RuntimeComponents");
  s.field("auth_scheme_option_resolver", auth_scheme_option_resolver_);
  s.field("http_client", http_client_);
  s.field("endpoint_resolver", endpoint_resolver_);
  s.field_with("auth_schemes", [&](base::Formatter& ff) { detail::debug_map(ff, auth_schemes_); });
  s.field("identity_cache", identity_cache_);
  s.field_with("identity_resolvers",
               [&](base::Formatter& ff) { detail::debug_map(ff, identity_resolvers_); });
  s.field("interceptors", interceptors_);
  s.field("retry_classifiers", retry_classifiers_);
  s.field("retry_strategy", retry_strategy_);
  s.field("time_source", time_source_);
  s.field("sleep_impl", sleep_impl_);
  s.field("config_validators", config_validators_);
  s.finish();
}

}  // namespace klt_tamber_runtime_api::client::runtime_components
