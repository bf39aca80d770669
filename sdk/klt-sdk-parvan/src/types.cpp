#include "klt_sdk_parvan/types.h"

#include "klt_client_frame/shapes.h"

namespace klt_sdk_parvan::types {

using klt_client_frame::shapes::redacted;

void AssumeRoleInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("AssumeRoleInput")
      .field("role_brn", role_brn)
      .field("role_session_name", role_session_name)
      .field("policy_brns", policy_brns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("tags", tags)
      .field("transitive_tag_keys", transitive_tag_keys)
      .field("external_id", external_id)
      .field("serial_number", serial_number)
      .field("token_code", token_code)
      .field("source_identity", source_identity)
      .field("provided_contexts", provided_contexts)
      .finish();
}

void AssumeRoleWithWebIdentityInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("AssumeRoleWithWebIdentityInput");
  s.field("role_brn", role_brn).field("role_session_name", role_session_name);
  redacted(s, "web_identity_token");
  s.field("provider_id", provider_id)
      .field("policy_brns", policy_brns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds);
  s.finish();
}

void Credentials::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Credentials");
  s.field("access_key_id", access_key_id);
  redacted(s, "secret_access_key");
  redacted(s, "session_token");
  s.field("expiration", expiration);
  s.finish();
}

void AssumeRoleOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("AssumeRoleOutput");
  redacted(s, "credentials");
  s.field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("source_identity", source_identity)
      .field("_request_id", request_id);
  s.finish();
}

void AssumeRoleWithWebIdentityOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("AssumeRoleWithWebIdentityOutput");
  redacted(s, "credentials");
  s.field("subject_from_web_identity_token", subject_from_web_identity_token)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("provider", provider)
      .field("audience", audience)
      .field("source_identity", source_identity)
      .field("_request_id", request_id);
  s.finish();
}

}  // namespace klt_sdk_parvan::types
