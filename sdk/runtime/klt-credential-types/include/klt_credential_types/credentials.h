#pragma once
// Cloud credentials: an access key id, its secret, an optional session token, expiry and account
// id, in one shared record whose secret texts are wiped when the last copy goes. The secret and
// the token never show in Debug text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/fatal.h"
#include "base/secret.h"
#include "base/time.h"
#include "klt_credential_types/credential_feature.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_credential_types {

using credential_feature::KltCredentialFeature;

namespace attributes {

// The account the credentials belong to, as an identity carries it.
class AccountId {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_credential_types::attributes::AccountId";
  explicit AccountId(std::string id) : inner_(std::move(id)) {}
  std::string_view as_str() const { return inner_; }
  friend bool operator==(const AccountId&, const AccountId&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("AccountId").field("inner", inner_).finish(); }

 private:
  std::string inner_;
};

}  // namespace attributes

class Credentials {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_credential_types::Credentials";

  Credentials(std::string access_key_id, std::string secret_access_key,
              std::optional<std::string> session_token, std::optional<base::SystemTime> expiry,
              std::string_view provider_name)
      : inner_(std::make_shared<const Inner>(Inner{
            base::SecretString(std::move(access_key_id)), base::SecretString(std::move(secret_access_key)),
            secret(std::move(session_token)), std::nullopt, expiry, provider_name})) {}

  std::string_view access_key_id() const { return inner_->access_key_id.expose_secret(); }
  std::string_view secret_access_key() const { return inner_->secret_access_key.expose_secret(); }
  std::optional<std::string_view> session_token() const {
    if (!inner_->session_token) return std::nullopt;
    return std::string_view(inner_->session_token->expose_secret());
  }
  const std::optional<base::SystemTime>& expiry() const { return inner_->expires_after; }
  std::string_view provider_name() const { return inner_->provider_name; }
  const std::optional<std::string>& account_id() const { return inner_->account_id; }
  // Only while the credentials are being made: the shared record is made again with the id, its
  // secrets copied from wiped buffer to wiped buffer.
  Credentials& set_account_id(std::optional<std::string> id) {
    inner_ = std::make_shared<const Inner>(Inner{inner_->access_key_id, inner_->secret_access_key,
                                                 inner_->session_token, std::move(id), inner_->expires_after,
                                                 inner_->provider_name});
    return *this;
  }

  // The features the providers recorded; absent until the first is recorded.
  const std::vector<KltCredentialFeature>& features() const {
    static const std::vector<KltCredentialFeature> none;
    return features_ ? *features_ : none;
  }
  bool has_feature_list() const { return features_.has_value(); }
  Credentials& record_feature(KltCredentialFeature f) {
    if (!features_) features_.emplace();
    features_->push_back(f);
    return *this;
  }

  // The session token never shows, not even as a marker.
  void debug_fmt(base::Formatter& f) const {
    auto s = f.debug_struct("Credentials");
    s.field("provider_name", inner_->provider_name).field("access_key_id", access_key_id());
    s.field_with("secret_access_key",
                 [](base::Formatter& ff) { ff.debug(std::string_view(base::REDACTED)); });
    s.field_with("expires_after", [this](base::Formatter& ff) { expires_after_fmt(ff); });
    if (inner_->account_id) s.field("account_id", *inner_->account_id);
    if (features_) s.field_with("property_0", [this](base::Formatter& ff) { property_fmt(ff); });
    s.finish();
  }

 private:
  friend class CredentialsBuilder;

  // Shared by copies and never changed: copying credentials never copies the secrets.
  struct Inner {
    base::SecretString access_key_id;
    base::SecretString secret_access_key;
    std::optional<base::SecretString> session_token;
    std::optional<std::string> account_id;
    std::optional<base::SystemTime> expires_after;
    std::string_view provider_name;
  };
  explicit Credentials(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  static std::optional<base::SecretString> secret(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return base::SecretString(std::move(*text));
  }

  void expires_after_fmt(base::Formatter& f) const;
  void property_fmt(base::Formatter& f) const;

  std::shared_ptr<const Inner> inner_;
  std::optional<std::vector<KltCredentialFeature>> features_;
};

// The key id, the secret and the token wait in wiped buffers, which the built credentials take
// over: a value replaced by a later setter, or a builder dropped unbuilt, leaves no copy behind.
// Building without a key or a provider name is a programming error.
class CredentialsBuilder {
 public:
  CredentialsBuilder access_key_id(std::string v) && {
    access_key_id_ = base::SecretString(std::move(v));
    return std::move(*this);
  }
  CredentialsBuilder secret_access_key(std::string v) && {
    secret_access_key_ = base::SecretString(std::move(v));
    return std::move(*this);
  }
  CredentialsBuilder session_token(std::string v) && {
    session_token_ = base::SecretString(std::move(v));
    return std::move(*this);
  }
  void set_session_token(std::optional<std::string> v) {
    if (v) {
      session_token_ = base::SecretString(std::move(*v));
    } else {
      session_token_.reset();
    }
  }
  CredentialsBuilder account_id(std::optional<std::string> v) && {
    account_id_ = std::move(v);
    return std::move(*this);
  }
  CredentialsBuilder expiry(std::optional<base::SystemTime> v) && {
    expiry_ = v;
    return std::move(*this);
  }
  CredentialsBuilder provider_name(std::string_view v) && {
    provider_name_ = v;
    return std::move(*this);
  }
  Credentials build() && {
    if (!access_key_id_) base::fatal("required field `access_key_id` missing");
    if (!secret_access_key_) base::fatal("required field `secret_access_key` missing");
    if (!provider_name_) base::fatal("required field `provider_name` missing");
    return Credentials(std::make_shared<const Credentials::Inner>(
        Credentials::Inner{*std::move(access_key_id_), *std::move(secret_access_key_),
                           std::move(session_token_), std::move(account_id_), expiry_, *provider_name_}));
  }

 private:
  std::optional<base::SecretString> access_key_id_;
  std::optional<base::SecretString> secret_access_key_;
  std::optional<base::SecretString> session_token_;
  std::optional<std::string> account_id_;
  std::optional<base::SystemTime> expiry_;
  std::optional<std::string_view> provider_name_;
};

// The identity of a credentials value: the credentials as its data, their expiry as its expiry,
// the account id as a property and, when features were recorded or an account id is known, a layer
// holding them, which the attempt pushes on the bag.
inline klt_tamber_runtime_api::client::identity::Identity into_identity(Credentials c) {
  using klt_tamber_runtime_api::client::identity::Identity;
  Identity::Builder b;
  if (c.account_id()) b.set_property(attributes::AccountId(*c.account_id()));
  auto expiry = c.expiry();
  b.set_expiration(expiry);
  if (c.has_feature_list() || c.account_id()) {
    klt_tamber_types::config_bag::Layer layer("IdentityResolutionFeatureIdTracking");
    for (KltCredentialFeature f : c.features()) layer.store_append(f);
    if (c.account_id()) layer.store_append(KltCredentialFeature::ResolvedAccountId);
    b.set_property(std::move(layer).freeze());
  }
  b.set_data(std::move(c));
  auto built = std::move(b).build();
  if (!built) base::fatal("set required fields");
  return *std::move(built);
}

}  // namespace klt_credential_types
