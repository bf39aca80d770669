#include "klt_config/parvan/util.h"

namespace klt_config::parvan::util {

using klt_credential_types::provider::error::CredentialsError;

klt_credential_types::provider::credentials::CredentialsResult into_credentials(
    std::optional<klt_sdk_parvan::types::Credentials> credentials,
    std::optional<klt_sdk_parvan::types::AssumedRoleUser> assumed_role_user, std::string_view provider_name) {
  if (!credentials) return base::err(CredentialsError::unhandled("PARVAN credentials must be defined"));
  auto expiry = credentials->expiration.to_system_time();
  if (!expiry) {
    return base::err(
        CredentialsError::unhandled("credential expiration time cannot be represented by a SystemTime"));
  }
  std::optional<std::string> account;
  if (assumed_role_user) {
    // Six pieces at most: the last keeps any further ':'.
    std::string_view brn = assumed_role_user->brn;
    std::string_view pieces[5];
    size_t found = 0;
    for (; found < 5; ++found) {
      const size_t colon = brn.find(':');
      if (colon == std::string_view::npos) break;
      pieces[found] = brn.substr(0, colon);
      brn.remove_prefix(colon + 1);
    }
    if (found < 5)
      return base::err(CredentialsError::unhandled("BRN must have 6 components delimited by `:`"));
    account = std::string(pieces[4]);
  }
  return klt_credential_types::CredentialsBuilder()
      .access_key_id(std::move(credentials->access_key_id))
      .secret_access_key(std::string(credentials->secret_access_key.expose_secret()))
      .session_token(std::string(credentials->session_token.expose_secret()))
      .expiry(*expiry)
      .provider_name(provider_name)
      .account_id(std::move(account))
      .build();
}

std::string default_session_name(std::string_view base, base::SystemTime t) {
  // Wide enough for any time a SystemTime holds.
  unsigned __int128 millis = 0;
  if (t.secs() >= 0) millis = static_cast<unsigned __int128>(t.secs()) * 1000 + t.subsec_nanos() / 1'000'000;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(millis % 10)));
    millis /= 10;
  } while (millis != 0);
  return std::string(base) + "-" + digits;
}

}  // namespace klt_config::parvan::util
