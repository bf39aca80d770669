#pragma once
// The credential sources a request's credentials came from, reported in the user agent's metrics.
// Providers record them on the credentials; the identity carries them into the call's bag.

#include <string_view>

#include "base/debug.h"
#include "base/named_enum.h"
#include "base/type_id.h"
#include "klt_tamber_types/config_bag/storable.h"

namespace klt_credential_types::credential_feature {

BASE_NAMED_ENUM(KltCredentialFeature, ResolvedAccountId, CredentialsCode, CredentialsEnvVars,
                CredentialsEnvVarsParvanWebIdToken, CredentialsParvanAssumeRole,
                CredentialsParvanAssumeRoleSaml, CredentialsParvanAssumeRoleWebId,
                CredentialsParvanFederationToken, CredentialsParvanSessionToken, CredentialsProfile,
                CredentialsProfileSourceProfile, CredentialsProfileNamedProvider,
                CredentialsProfileParvanWebIdToken, CredentialsProfileSso, CredentialsSso,
                CredentialsProfileProcess, CredentialsProcess, CredentialsHttp, CredentialsVrenn,
                BearerServiceEnvVars)

}  // namespace klt_credential_types::credential_feature

BASE_DECLARE_TYPE_PATH(klt_credential_types::credential_feature::KltCredentialFeature,
                       "klt_credential_types::credential_feature::KltCredentialFeature");

// Recorded one by one: every feature of a call is kept.
template <>
struct klt_tamber_types::config_bag::StoreKindOf<
    klt_credential_types::credential_feature::KltCredentialFeature> {
  using type = ListStore<klt_credential_types::credential_feature::KltCredentialFeature>;
};
