#pragma once
// Auth scheme ids and options, the option resolver, auth scheme and signer interfaces.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/future.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/document.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_runtime_api::client::auth {

using base::BoxError;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::FrozenLayer;
using klt_tamber_types::type_erasure::TypeErasedBox;
using runtime_components::RuntimeComponents;

// Compared and hashed by its text, byte for byte.
class AuthSchemeId {
 public:
  AuthSchemeId(std::string_view id) : id_(id) {}  // NOLINT: ids are written as plain texts
  const std::string& as_str() const { return id_; }
  friend bool operator==(const AuthSchemeId&, const AuthSchemeId&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("AuthSchemeId").field("scheme_id", id_).finish();
  }

 private:
  std::string id_;
};

struct AuthSchemeIdHash {
  size_t operator()(const AuthSchemeId& id) const noexcept { return std::hash<std::string>()(id.as_str()); }
};

inline const AuthSchemeId NO_AUTH_SCHEME_ID{"noAuth"};
inline const AuthSchemeId HTTP_BEARER_AUTH_SCHEME_ID{"httpBearerAuth"};
inline const AuthSchemeId SIGV4_SCHEME_ID{"sigv4"};

struct AuthSchemeOption {
  AuthSchemeId scheme_id;
  std::optional<FrozenLayer> properties;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("AuthSchemeOption").field("scheme_id", scheme_id).field("properties", properties).finish();
  }
};

// The service's own auth parameters, erased.
class AuthSchemeOptionResolverParams {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::auth::AuthSchemeOptionResolverParams";
  template <class T>
  static AuthSchemeOptionResolverParams new_(T params) {
    return AuthSchemeOptionResolverParams(TypeErasedBox::new_(std::move(params)));
  }
  template <class T>
  const T* get() const {
    return box_.downcast_ref<T>();
  }
  void debug_fmt(base::Formatter& f) const {
    f.debug_tuple("AuthSchemeOptionResolverParams").field(box_).finish();
  }

 private:
  explicit AuthSchemeOptionResolverParams(TypeErasedBox b) : box_(std::move(b)) {}
  TypeErasedBox box_;
};

struct AuthSchemePreference {
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::auth::AuthSchemePreference";
  std::vector<AuthSchemeId> preference_list;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("AuthSchemePreference").field("preference_list", preference_list).finish();
  }
};

using AuthSchemeOptionsFuture = future::NowOrLater<base::Result<std::vector<AuthSchemeOption>, BoxError>>;

class ResolveAuthSchemeOptions {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedAuthSchemeOptionResolver";
  virtual ~ResolveAuthSchemeOptions() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The older form; resolvers that only answer the second form never have it called.
  virtual base::Result<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const {
    base::fatal("not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` instead.");
  }
  // By default the ids of the older form, in order, each an option without properties.
  virtual AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params,
                                                                 const ConfigBag& bag,
                                                                 const RuntimeComponents& components) const;
};
using SharedAuthSchemeOptionResolver = shared::Shared<ResolveAuthSchemeOptions>;

// Where an auth scheme finds the resolver of its identity (the runtime components).
class GetIdentityResolver {
 public:
  virtual ~GetIdentityResolver() = default;
  virtual std::optional<identity::SharedIdentityResolver> identity_resolver(const AuthSchemeId& id) const = 0;
};

class Sign {
 public:
  virtual ~Sign() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // `endpoint_config` is this scheme's entry of the endpoint's auth settings, when it has one.
  virtual base::Result<void, BoxError> sign_http_request(
      ::klt_tamber_runtime_api::http::Request& request, const identity::Identity& identity,
      const klt_tamber_types::document::Document* endpoint_config, const RuntimeComponents& components,
      const ConfigBag& bag) const = 0;
};

class AuthScheme {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedAuthScheme";
  virtual ~AuthScheme() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual AuthSchemeId scheme_id() const = 0;
  virtual std::optional<identity::SharedIdentityResolver> identity_resolver(
      const GetIdentityResolver& resolvers) const {
    return resolvers.identity_resolver(scheme_id());
  }
  virtual const Sign& signer() const = 0;
};
using SharedAuthScheme = shared::Shared<AuthScheme>;

}  // namespace klt_tamber_runtime_api::client::auth
