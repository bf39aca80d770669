// Request bodies (members in the order of their keys, unset members left out) and the readers of
// success and error responses of the three operations.

#include "base/secret.h"
#include "klt_client_frame/json_read.h"
#include "klt_client_frame/shapes.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_json/serialize.h"

namespace klt_sdk_ssooidc::operation {

namespace {

namespace jr = klt_client_frame::json_read;
namespace errors = klt_client_frame::errors;
using klt_client_frame::json_read::DeserializeError;
using klt_client_frame::json_read::PeekableTokens;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_runtime_api::http::Request;

void text(JsonObjectWriter& o, std::string_view key, const types::Text& v) {
  if (v) o.key(key).string(*v);
}
void secret(JsonObjectWriter& o, std::string_view key, const std::optional<base::SecretString>& v) {
  if (v) o.key(key).string(v->expose_secret());
}
void list(JsonObjectWriter& o, std::string_view key, const types::List& v) {
  if (!v) return;
  auto a = o.key(key).start_array();
  for (const auto& s : *v) a.value().string(s);
  a.finish();
}

// The body is built in a wiped buffer: it carries client secrets and tokens.
template <class Fn>
Request json_post(std::string_view path, Fn&& members) {
  base::SecretString body;
  std::string out;
  JsonObjectWriter o(out);
  members(o);
  o.finish();
  body = base::SecretString(std::move(out));
  return klt_client_frame::shapes::body_request("POST", path, "application/json", body.expose_secret());
}

template <class Op>
typename Op::Error unhandled(DeserializeError e) {
  return Op::Error::unhandled(base::BoxError(std::move(e)));
}

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }

std::optional<std::string> request_id_of(const Response& r) {
  if (auto id = r.headers().request_id()) return std::string(*id);
  return std::nullopt;
}

constexpr errors::ExceptionKey PLAIN_KEYS[] = {
    {"error", "error"}, {"error_description", "error_description"}, {"Message", "message"}};
constexpr errors::EnumVariant INVALID_REQUEST_REASONS[] = {
    {"LOCKWELL_DisabledException", "LockwellDisabledKey"},
    {"LOCKWELL_InvalidKeyUsageException", "LockwellInvalidKeyUsage"},
    {"LOCKWELL_InvalidStateException", "LockwellInvalidState"},
    {"LOCKWELL_NotFoundException", "LockwellKeyNotFound"},
};
constexpr errors::EnumVariant ACCESS_DENIED_REASONS[] = {
    {"LOCKWELL_AccessDeniedException", "LockwellAccessDenied"},
};
constexpr errors::ExceptionKey INVALID_REQUEST_KEYS[] = {{"error", "error"},
                                                         {"reason", "reason", INVALID_REQUEST_REASONS},
                                                         {"error_description", "error_description"},
                                                         {"Message", "message"}};
constexpr errors::ExceptionKey ACCESS_DENIED_KEYS[] = {{"error", "error"},
                                                       {"reason", "reason", ACCESS_DENIED_REASONS},
                                                       {"error_description", "error_description"},
                                                       {"Message", "message"}};

constexpr errors::ExceptionShape shape(std::string_view name) { return {name, name, PLAIN_KEYS}; }
constexpr errors::ExceptionShape with_reason(std::string_view name) {
  return {name, name, name == "AccessDeniedException" ? ACCESS_DENIED_KEYS : INVALID_REQUEST_KEYS};
}

const errors::ExceptionShape REGISTER_CLIENT_ERRORS[] = {
    shape("InternalServerException"),       shape("InvalidClientMetadataException"),
    shape("InvalidRedirectUriException"),   with_reason("InvalidRequestException"),
    shape("InvalidScopeException"),         shape("SlowDownException"),
    shape("UnsupportedGrantTypeException"),
};
const errors::ExceptionShape START_DEVICE_AUTHORIZATION_ERRORS[] = {
    shape("InternalServerException"),       shape("InvalidClientException"),
    with_reason("InvalidRequestException"), shape("SlowDownException"),
    shape("UnauthorizedClientException"),
};
const errors::ExceptionShape CREATE_TOKEN_ERRORS[] = {
    with_reason("AccessDeniedException"),
    shape("AuthorizationPendingException"),
    shape("ExpiredTokenException"),
    shape("InternalServerException"),
    shape("InvalidClientException"),
    shape("InvalidGrantException"),
    with_reason("InvalidRequestException"),
    shape("InvalidScopeException"),
    shape("SlowDownException"),
    shape("UnauthorizedClientException"),
    shape("UnsupportedGrantTypeException"),
};

}  // namespace

base::Result<Request, base::BoxError> RegisterClient::serialize(const Input& in) {
  return json_post("/client/register", [&](JsonObjectWriter& o) {
    text(o, "clientName", in.client_name);
    text(o, "clientType", in.client_type);
    text(o, "entitledApplicationBrn", in.entitled_application_brn);
    list(o, "grantTypes", in.grant_types);
    text(o, "issuerUrl", in.issuer_url);
    list(o, "redirectUris", in.redirect_uris);
    list(o, "scopes", in.scopes);
  });
}

base::Result<Request, base::BoxError> StartDeviceAuthorization::serialize(const Input& in) {
  return json_post("/device_authorization", [&](JsonObjectWriter& o) {
    text(o, "clientId", in.client_id);
    secret(o, "clientSecret", in.client_secret);
    text(o, "startUrl", in.start_url);
  });
}

base::Result<Request, base::BoxError> CreateToken::serialize(const Input& in) {
  return json_post("/token", [&](JsonObjectWriter& o) {
    text(o, "clientId", in.client_id);
    secret(o, "clientSecret", in.client_secret);
    secret(o, "code", in.code);
    secret(o, "codeVerifier", in.code_verifier);
    secret(o, "deviceCode", in.device_code);
    text(o, "grantType", in.grant_type);
    text(o, "redirectUri", in.redirect_uri);
    secret(o, "refreshToken", in.refresh_token);
    list(o, "scope", in.scope);
  });
}

base::Result<RegisterClient::Output, RegisterClient::Error> RegisterClient::read_output(const Response& r) {
  Output out;
  std::optional<int64_t> issued, expires;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, PeekableTokens& t) -> base::Result<bool, DeserializeError> {
        if (k == "clientId") {
          out.client_id = BASE_TRY(jr::string_or_null(t));
        } else if (k == "clientSecret") {
          out.client_secret = BASE_TRY(jr::secret_or_null(t));
        } else if (k == "clientIdIssuedAt") {
          issued = BASE_TRY(jr::i64_or_null(t));
        } else if (k == "clientSecretExpiresAt") {
          expires = BASE_TRY(jr::i64_or_null(t));
        } else if (k == "authorizationEndpoint") {
          out.authorization_endpoint = BASE_TRY(jr::string_or_null(t));
        } else if (k == "tokenEndpoint") {
          out.token_endpoint = BASE_TRY(jr::string_or_null(t));
        } else {
          return false;
        }
        return true;
      });
  if (!read) return base::err(unhandled<RegisterClient>(std::move(read.error())));
  out.client_id_issued_at = issued.value_or(0);
  out.client_secret_expires_at = expires.value_or(0);
  out.request_id = request_id_of(r);
  return out;
}

base::Result<StartDeviceAuthorization::Output, StartDeviceAuthorization::Error>
StartDeviceAuthorization::read_output(const Response& r) {
  Output out;
  std::optional<int32_t> expires_in, interval;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, PeekableTokens& t) -> base::Result<bool, DeserializeError> {
        if (k == "deviceCode") {
          out.device_code = BASE_TRY(jr::secret_or_null(t));
        } else if (k == "userCode") {
          out.user_code = BASE_TRY(jr::string_or_null(t));
        } else if (k == "verificationUri") {
          out.verification_uri = BASE_TRY(jr::string_or_null(t));
        } else if (k == "verificationUriComplete") {
          out.verification_uri_complete = BASE_TRY(jr::string_or_null(t));
        } else if (k == "expiresIn") {
          expires_in = BASE_TRY(jr::i32_or_null(t));
        } else if (k == "interval") {
          interval = BASE_TRY(jr::i32_or_null(t));
        } else {
          return false;
        }
        return true;
      });
  if (!read) return base::err(unhandled<StartDeviceAuthorization>(std::move(read.error())));
  out.expires_in = expires_in.value_or(0);
  out.interval = interval.value_or(0);
  out.request_id = request_id_of(r);
  return out;
}

base::Result<CreateToken::Output, CreateToken::Error> CreateToken::read_output(const Response& r) {
  Output out;
  std::optional<int32_t> expires_in;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, PeekableTokens& t) -> base::Result<bool, DeserializeError> {
        if (k == "accessToken") {
          out.access_token = BASE_TRY(jr::secret_or_null(t));
        } else if (k == "tokenType") {
          out.token_type = BASE_TRY(jr::string_or_null(t));
        } else if (k == "expiresIn") {
          expires_in = BASE_TRY(jr::i32_or_null(t));
        } else if (k == "refreshToken") {
          out.refresh_token = BASE_TRY(jr::secret_or_null(t));
        } else if (k == "idToken") {
          out.id_token = BASE_TRY(jr::secret_or_null(t));
        } else {
          return false;
        }
        return true;
      });
  if (!read) return base::err(unhandled<CreateToken>(std::move(read.error())));
  out.expires_in = expires_in.value_or(0);
  out.request_id = request_id_of(r);
  return out;
}

RegisterClient::Error RegisterClient::read_error(const Response& r) {
  return errors::de_json_error<RegisterClient>(REGISTER_CLIENT_ERRORS, r.headers(), body_of(r));
}
StartDeviceAuthorization::Error StartDeviceAuthorization::read_error(const Response& r) {
  return errors::de_json_error<StartDeviceAuthorization>(START_DEVICE_AUTHORIZATION_ERRORS, r.headers(),
                                                         body_of(r));
}
CreateToken::Error CreateToken::read_error(const Response& r) {
  return errors::de_json_error<CreateToken>(CREATE_TOKEN_ERRORS, r.headers(), body_of(r));
}

}  // namespace klt_sdk_ssooidc::operation
