#include "klt_sdk_ssooidc/types.h"

#include "klt_client_frame/shapes.h"

namespace klt_sdk_ssooidc::types {

using klt_client_frame::shapes::redacted;

void RegisterClientInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("RegisterClientInput")
      .field("client_name", client_name)
      .field("client_type", client_type)
      .field("scopes", scopes)
      .field("redirect_uris", redirect_uris)
      .field("grant_types", grant_types)
      .field("issuer_url", issuer_url)
      .field("entitled_application_brn", entitled_application_brn)
      .finish();
}

void RegisterClientOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("RegisterClientOutput");
  s.field("client_id", client_id);
  redacted(s, "client_secret");
  s.field("client_id_issued_at", client_id_issued_at)
      .field("client_secret_expires_at", client_secret_expires_at)
      .field("authorization_endpoint", authorization_endpoint)
      .field("token_endpoint", token_endpoint)
      .field("_request_id", request_id);
  s.finish();
}

void StartDeviceAuthorizationInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("StartDeviceAuthorizationInput");
  s.field("client_id", client_id);
  redacted(s, "client_secret");
  s.field("start_url", start_url);
  s.finish();
}

void StartDeviceAuthorizationOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("StartDeviceAuthorizationOutput");
  redacted(s, "device_code");
  s.field("user_code", user_code)
      .field("verification_uri", verification_uri)
      .field("verification_uri_complete", verification_uri_complete)
      .field("expires_in", expires_in)
      .field("interval", interval)
      .field("_request_id", request_id);
  s.finish();
}

void CreateTokenInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("CreateTokenInput");
  s.field("client_id", client_id);
  redacted(s, "client_secret");
  s.field("grant_type", grant_type);
  // The device code and the authorisation code each let their holder fetch the user's token.
  redacted(s, "device_code");
  redacted(s, "code");
  redacted(s, "refresh_token");
  s.field("scope", scope).field("redirect_uri", redirect_uri);
  redacted(s, "code_verifier");
  s.finish();
}

void CreateTokenOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("CreateTokenOutput");
  redacted(s, "access_token");
  s.field("token_type", token_type).field("expires_in", expires_in);
  redacted(s, "refresh_token");
  redacted(s, "id_token");
  s.field("_request_id", request_id);
  s.finish();
}

}  // namespace klt_sdk_ssooidc::types
