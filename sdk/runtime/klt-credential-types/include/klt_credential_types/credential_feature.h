#pragma once
// The credential sources a request's credentials came from, reported in the user agent's metrics.
// Providers record them on the credentials; the identity carries them into the call's bag.

#include <string_view>

#include "base/debug.h"
#include "base/type_id.h"
#include "klt_tamber_types/config_bag/storable.h"

namespace klt_credential_types::credential_feature {

#define KLT_CREDENTIAL_FEATURES(X)      \
  X(ResolvedAccountId)                  \
  X(CredentialsCode)                    \
  X(CredentialsEnvVars)                 \
  X(CredentialsEnvVarsParvanWebIdToken) \
  X(CredentialsParvanAssumeRole)        \
  X(CredentialsParvanAssumeRoleSaml)    \
  X(CredentialsParvanAssumeRoleWebId)   \
  X(CredentialsParvanFederationToken)   \
  X(CredentialsParvanSessionToken)      \
  X(CredentialsProfile)                 \
  X(CredentialsProfileSourceProfile)    \
  X(CredentialsProfileNamedProvider)    \
  X(CredentialsProfileParvanWebIdToken) \
  X(CredentialsProfileSso)              \
  X(CredentialsSso)                     \
  X(CredentialsProfileProcess)          \
  X(CredentialsProcess)                 \
  X(CredentialsHttp)                    \
  X(CredentialsVrenn)                   \
  X(BearerServiceEnvVars)

enum class KltCredentialFeature {
#define KLT_CF_VARIANT(name) name,
  KLT_CREDENTIAL_FEATURES(KLT_CF_VARIANT)
#undef KLT_CF_VARIANT
};

inline std::string_view name_of(KltCredentialFeature f) {
  switch (f) {
#define KLT_CF_NAME(name)          \
  case KltCredentialFeature::name: \
    return #name;
    KLT_CREDENTIAL_FEATURES(KLT_CF_NAME)
#undef KLT_CF_NAME
  }
  return "";
}

inline void debug_fmt(base::Formatter& f, KltCredentialFeature v) { f.write(name_of(v)); }

}  // namespace klt_credential_types::credential_feature

BASE_DECLARE_TYPE_PATH(klt_credential_types::credential_feature::KltCredentialFeature,
                       "klt_credential_types::credential_feature::KltCredentialFeature");

// Recorded one by one: every feature of a call is kept.
template <>
struct klt_tamber_types::config_bag::StoreKindOf<
    klt_credential_types::credential_feature::KltCredentialFeature> {
  using type = ListStore<klt_credential_types::credential_feature::KltCredentialFeature>;
};
