#pragma once
// Cloud credentials: an access key id, its secret, an optional session token and expiry. The
// secret and the token never show in Debug text.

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

class Credentials {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_credential_types::Credentials";

  Credentials(std::string access_key_id, std::string secret_access_key,
              std::optional<std::string> session_token, std::optional<base::SystemTime> expiry,
              std::string_view provider_name)
      : access_key_id_(std::move(access_key_id)),
        secret_access_key_(std::move(secret_access_key)),
        expiry_(expiry),
        provider_name_(provider_name) {
    if (session_token) session_token_.emplace(std::move(*session_token));
  }

  std::string_view access_key_id() const { return access_key_id_; }
  std::string_view secret_access_key() const { return secret_access_key_.expose_secret(); }
  std::optional<std::string_view> session_token() const {
    if (!session_token_) return std::nullopt;
    return std::string_view(session_token_->expose_secret());
  }
  const std::optional<base::SystemTime>& expiry() const { return expiry_; }
  std::string_view provider_name() const { return provider_name_; }
  const std::optional<std::string>& account_id() const { return account_id_; }
  Credentials& set_account_id(std::optional<std::string> id) {
    account_id_ = std::move(id);
    return *this;
  }

  const std::vector<KltCredentialFeature>& features() const { return features_; }
  Credentials& record_feature(KltCredentialFeature f) {
    features_.push_back(f);
    return *this;
  }

  void debug_fmt(base::Formatter& f) const {
    auto s = f.debug_struct("Credentials");
    s.field("provider_name", provider_name_).field("access_key_id", access_key_id_);
    s.field_with("secret_access_key", [](base::Formatter& ff) { ff.write(base::REDACTED); });
    if (session_token_) s.field_with("session_token", [](base::Formatter& ff) { ff.write(base::REDACTED); });
    s.field("expires_after", expiry_);
    if (account_id_) s.field("account_id", *account_id_);
    if (!features_.empty()) s.field("property_0", features_);
    s.finish();
  }

 private:
  std::string access_key_id_;
  base::SecretString secret_access_key_;
  std::optional<base::SecretString> session_token_;
  std::optional<base::SystemTime> expiry_;
  std::string_view provider_name_;
  std::optional<std::string> account_id_;
  std::vector<KltCredentialFeature> features_;
};

// Secrets wait in wiped buffers; building without a key or a provider name is a programming error.
class CredentialsBuilder {
 public:
  CredentialsBuilder access_key_id(std::string v) && {
    access_key_id_ = std::move(v);
    return std::move(*this);
  }
  CredentialsBuilder secret_access_key(std::string v) && {
    secret_access_key_.emplace(std::move(v));
    return std::move(*this);
  }
  CredentialsBuilder session_token(std::string v) && {
    session_token_.emplace(std::move(v));
    return std::move(*this);
  }
  void set_session_token(std::optional<std::string> v) {
    session_token_.reset();
    if (v) session_token_.emplace(std::move(*v));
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
    std::optional<std::string> token;
    if (session_token_) token = session_token_->expose_secret();
    Credentials c(*std::move(access_key_id_), secret_access_key_->expose_secret(), std::move(token), expiry_,
                  *provider_name_);
    c.set_account_id(std::move(account_id_));
    return c;
  }

 private:
  std::optional<std::string> access_key_id_;
  std::optional<base::SecretString> secret_access_key_;
  std::optional<base::SecretString> session_token_;
  std::optional<std::string> account_id_;
  std::optional<base::SystemTime> expiry_;
  std::optional<std::string_view> provider_name_;
};

// The identity of a credentials value: the credentials as its data, their expiry as its expiry
// and, when features were recorded, a layer holding them, which the attempt pushes on the bag.
inline klt_tamber_runtime_api::client::identity::Identity into_identity(Credentials c) {
  using klt_tamber_runtime_api::client::identity::Identity;
  Identity::Builder b;
  auto expiry = c.expiry();
  if (!c.features().empty() || c.account_id()) {
    klt_tamber_types::config_bag::Layer layer("IdentityResolutionFeatureIdTracking");
    for (KltCredentialFeature f : c.features()) layer.store_append(f);
    if (c.account_id()) layer.store_append(KltCredentialFeature::ResolvedAccountId);
    b.set_property(std::move(layer).freeze());
  }
  b.set_data(std::move(c)).set_expiration(expiry);
  return *std::move(b).build();
}

}  // namespace klt_credential_types
