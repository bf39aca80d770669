#pragma once
// How anything that supplies credentials (or bearer tokens) is asked for them, and how it says it
// has nothing to offer or failed. A chain moves on only past a "not loaded" answer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_credential_types/credentials.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/identity/http.h"
#include "klt_tamber_runtime_api/future.h"

namespace klt_credential_types::provider::error {

// The five answers of a provider that did not yield credentials. `Token` selects the bearer-token
// texts; the kinds and payloads are the same.
template <bool Token>
class ProviderErrorOf : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH =
      Token ? "klt_credential_types::provider::error::TokenError"
            : "klt_credential_types::provider::error::CredentialsError";
  enum class Kind { NotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

  static ProviderErrorOf not_loaded(base::BoxError cause) { return {Kind::NotLoaded, std::move(cause)}; }
  static ProviderErrorOf not_loaded(std::string text) { return not_loaded(text_error(std::move(text))); }
  static ProviderErrorOf invalid_configuration(base::BoxError cause) {
    return {Kind::InvalidConfiguration, std::move(cause)};
  }
  static ProviderErrorOf invalid_configuration(std::string text) {
    return invalid_configuration(text_error(std::move(text)));
  }
  static ProviderErrorOf provider_error(base::BoxError cause) {
    return {Kind::ProviderError, std::move(cause)};
  }
  static ProviderErrorOf provider_error(std::string text) {
    return provider_error(text_error(std::move(text)));
  }
  static ProviderErrorOf unhandled(base::BoxError cause) { return {Kind::Unhandled, std::move(cause)}; }
  static ProviderErrorOf unhandled(std::string text) { return unhandled(text_error(std::move(text))); }
  static ProviderErrorOf provider_timed_out(base::Duration d) {
    ProviderErrorOf e(Kind::ProviderTimedOut, {});
    e.timeout_ = d;
    return e;
  }

  Kind kind() const { return kind_; }
  bool is_not_loaded() const { return kind_ == Kind::NotLoaded; }
  const base::BoxError& cause() const { return cause_; }
  base::Duration timeout_duration() const { return timeout_; }

  std::string display() const override {
    switch (kind_) {
      case Kind::NotLoaded:
        return Token ? "the access token provider was not enabled"
                     : "the credential provider was not enabled";
      case Kind::ProviderTimedOut:
        return std::string(Token ? "access token provider" : "credentials provider") + " timed out after " +
               std::to_string(timeout_.as_secs()) + " seconds";
      case Kind::InvalidConfiguration:
        return Token ? "the access token provider was not properly configured"
                     : "the credentials provider was not properly configured";
      case Kind::ProviderError:
        return Token ? "an error occurred while loading an access token"
                     : "an error occurred while loading credentials";
      case Kind::Unhandled:
        return Token ? "unexpected access token providererror" : "unexpected credentials error";
    }
    return {};
  }
  void debug_fmt(base::Formatter& f) const override {
    std::string_view name = kind_name();
    f.write(name);
    f.write("(");
    if (kind_ == Kind::ProviderTimedOut) {
      f.debug_struct(name).field("timeout_duration", timeout_).finish();
    } else {
      f.debug_struct(name).field("source", cause_).finish();
    }
    f.write(")");
  }
  const base::Error* source() const override {
    return kind_ == Kind::ProviderTimedOut ? nullptr : cause_.get();
  }

  std::string_view kind_name() const {
    switch (kind_) {
      case Kind::NotLoaded:
        return Token ? "TokenNotLoaded" : "CredentialsNotLoaded";
      case Kind::ProviderTimedOut:
        return "ProviderTimedOut";
      case Kind::InvalidConfiguration:
        return "InvalidConfiguration";
      case Kind::ProviderError:
        return "ProviderError";
      case Kind::Unhandled:
        return "Unhandled";
    }
    return {};
  }

 private:
  ProviderErrorOf(Kind k, base::BoxError cause) : kind_(k), cause_(std::move(cause)) {}
  static base::BoxError text_error(std::string text) { return base::StringError(std::move(text)); }

  Kind kind_;
  base::BoxError cause_;
  base::Duration timeout_{};
};

using CredentialsError = ProviderErrorOf<false>;
using TokenError = ProviderErrorOf<true>;

}  // namespace klt_credential_types::provider::error

namespace klt_credential_types::provider::future {

// Ready at once for a provider that knows its answer, else the work it does when awaited.
using ProvideCredentials =
    klt_tamber_runtime_api::future::NowOrLater<base::Result<Credentials, error::CredentialsError>>;
using ProvideToken = klt_tamber_runtime_api::future::NowOrLater<
    base::Result<klt_tamber_runtime_api::client::identity::http::Token, error::TokenError>>;

}  // namespace klt_credential_types::provider::future

namespace klt_credential_types::provider::detail {

// What a shared provider handle is besides its interface: the provider in shared ownership and
// its own identity-cache partition, both shared by copies, so every client configured with copies
// shares one cache entry. `Derived` adds the interface's calls and the identity it resolves.
template <class Derived, class Interface>
class SharedProviderHandle : public Interface,
                             public klt_tamber_runtime_api::client::identity::ResolveIdentity {
 public:
  explicit SharedProviderHandle(std::shared_ptr<const Interface> p)
      : p_(std::move(p)),
        partition_(klt_tamber_runtime_api::client::identity::IdentityCachePartition::new_()) {}

  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple(Derived::DEBUG_NAME).field(*p_).field(partition_).finish();
  }
  std::optional<klt_tamber_runtime_api::client::identity::IdentityCachePartition> cache_partition()
      const override {
    return partition_;
  }

  const Interface& inner() const { return *p_; }
  klt_tamber_runtime_api::client::identity::IdentityCachePartition partition() const { return partition_; }
  // The runtime's shared resolver over this provider, keeping its partition.
  klt_tamber_runtime_api::client::identity::SharedIdentityResolver as_identity_resolver() const {
    return klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(
        static_cast<const Derived&>(*this));
  }

 protected:
  std::shared_ptr<const Interface> p_;
  klt_tamber_runtime_api::client::identity::IdentityCachePartition partition_;
};

}  // namespace klt_credential_types::provider::detail

namespace klt_credential_types::provider::credentials {

using error::CredentialsError;
using CredentialsResult = base::Result<Credentials, CredentialsError>;

// Shared between tasks and threads: calls may overlap.
class ProvideCredentials {
 public:
  virtual ~ProvideCredentials() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The provider must outlive the returned future.
  virtual future::ProvideCredentials provide_credentials() const = 0;
  // Credentials handed out at once to a caller that cut a resolution short.
  virtual std::optional<Credentials> fallback_on_interrupt() const { return std::nullopt; }
};

// Fixed credentials serve themselves.
class StaticCredentials final : public ProvideCredentials {
 public:
  explicit StaticCredentials(Credentials c) : c_(std::move(c)) {}
  void debug_fmt(base::Formatter& f) const override { f.debug(c_); }
  future::ProvideCredentials provide_credentials() const override {
    return future::ProvideCredentials::ready(Credentials(c_));
  }

 private:
  Credentials c_;
};

// One credentials provider in shared ownership with its own identity-cache partition.
class SharedCredentialsProvider final
    : public detail::SharedProviderHandle<SharedCredentialsProvider, ProvideCredentials> {
 public:
  static constexpr std::string_view DEBUG_NAME = "SharedCredentialsProvider";
  template <class P>
  requires std::derived_from<P, ProvideCredentials>
  static SharedCredentialsProvider new_(P provider) {
    return SharedCredentialsProvider(std::make_shared<const P>(std::move(provider)));
  }
  using SharedProviderHandle::debug_fmt;
  using SharedProviderHandle::SharedProviderHandle;

  future::ProvideCredentials provide_credentials() const override { return p_->provide_credentials(); }
  // Neither fallback (as a provider or as a resolver) consults the shared provider: both keep
  // their interfaces' defaults, none.

  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override;
};

}  // namespace klt_credential_types::provider::credentials

namespace klt_credential_types::provider::token {

using error::TokenError;
using Token = klt_tamber_runtime_api::client::identity::http::Token;
using TokenResult = base::Result<Token, TokenError>;

// A source of bearer tokens. Shared between tasks and threads: calls may overlap.
class ProvideToken {
 public:
  virtual ~ProvideToken() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The provider must outlive the returned future.
  virtual future::ProvideToken provide_token() const = 0;
};

// One token provider in shared ownership with its own identity-cache partition. As an identity
// resolver it hands out the token with the token's own expiry.
class SharedTokenProvider final : public detail::SharedProviderHandle<SharedTokenProvider, ProvideToken> {
 public:
  static constexpr std::string_view DEBUG_NAME = "SharedTokenProvider";
  template <class P>
  requires std::derived_from<P, ProvideToken>
  static SharedTokenProvider new_(P provider) {
    return SharedTokenProvider(std::make_shared<const P>(std::move(provider)));
  }
  using SharedProviderHandle::debug_fmt;
  using SharedProviderHandle::SharedProviderHandle;

  future::ProvideToken provide_token() const override { return p_->provide_token(); }

  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override;
};

}  // namespace klt_credential_types::provider::token
