#pragma once
// Cloud credentials: an access key id, its secret, an optional session token and expiry. The
// secret and the token never show in Debug text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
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
    s.finish();
  }

 private:
  std::string access_key_id_;
  base::SecretString secret_access_key_;
  std::optional<base::SecretString> session_token_;
  std::optional<base::SystemTime> expiry_;
  std::string_view provider_name_;
  std::vector<KltCredentialFeature> features_;
};

// The identity of a credentials value: the credentials as its data, their expiry as its expiry
// and, when features were recorded, a layer holding them, which the attempt pushes on the bag.
inline klt_tamber_runtime_api::client::identity::Identity into_identity(Credentials c) {
  using klt_tamber_runtime_api::client::identity::Identity;
  Identity::Builder b;
  auto expiry = c.expiry();
  if (!c.features().empty()) {
    klt_tamber_types::config_bag::Layer layer("KltCredentialFeatures");
    for (KltCredentialFeature f : c.features()) layer.store_append(f);
    b.set_property(std::move(layer).freeze());
  }
  b.set_data(std::move(c)).set_expiration(expiry);
  return *std::move(b).build();
}

}  // namespace klt_credential_types
