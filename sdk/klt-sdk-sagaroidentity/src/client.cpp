#include "klt_sdk_sagaroidentity/client.h"

#include "klt_client_frame/json_read.h"
#include "klt_client_frame/shapes.h"
#include "klt_tamber_json/serialize.h"

namespace klt_sdk_sagaroidentity {

namespace {
namespace jr = klt_client_frame::json_read;
namespace errors = klt_client_frame::errors;
using klt_client_frame::shapes::redacted;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

constexpr errors::ExceptionKey MESSAGE_KEY[] = {{"message", "message"}};
constexpr errors::ExceptionShape shape(std::string_view name,
                                       std::optional<errors::ErrorKind> kind = std::nullopt) {
  return {name, name, MESSAGE_KEY, kind};
}
const errors::ExceptionShape GET_ID_ERRORS[] = {
    shape("ExternalServiceException"),  shape("InternalErrorException", errors::ErrorKind::ServerError),
    shape("InvalidParameterException"), shape("LimitExceededException"),
    shape("NotAuthorizedException"),    shape("ResourceConflictException"),
    shape("ResourceNotFoundException"), shape("TooManyRequestsException"),
};
const errors::ExceptionShape GET_CREDENTIALS_ERRORS[] = {
    shape("ExternalServiceException"),
    shape("InternalErrorException", errors::ErrorKind::ServerError),
    shape("InvalidIdentityPoolConfigurationException"),
    shape("InvalidParameterException"),
    shape("NotAuthorizedException"),
    shape("ResourceConflictException"),
    shape("ResourceNotFoundException"),
    shape("TooManyRequestsException"),
};

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }
std::optional<std::string> request_id_of(const Response& r) {
  if (auto id = r.headers().request_id()) return std::string(*id);
  return std::nullopt;
}

void logins(JsonObjectWriter& o, const std::optional<types::Logins>& v) {
  if (!v) return;
  auto m = o.key("Logins").start_object();
  for (const auto& [k, t] : *v) m.key(k).string(t.expose_secret());
  m.finish();
}

template <class Fn>
Request rpc(std::string_view op, Fn&& members) {
  std::string out;
  JsonObjectWriter o(out);
  members(o);
  o.finish();
  // The body holds provider tokens: the text is wiped once the request owns its copy.
  base::SecretString wiped(std::move(out));
  auto r = klt_client_frame::shapes::body_request("POST", "/", "application/x-blv-json-1.1",
                                                  wiped.expose_secret());
  r.headers().insert("x-blv-target", "KLTSagaroIdentityService." + std::string(op));
  return r;
}

void debug_logins(base::DebugStruct& s, const std::optional<types::Logins>& l) {
  s.field_with("logins", [&](base::Formatter& f) {
    if (!l) {
      f.write("None");
      return;
    }
    auto m = f.debug_map();
    for (const auto& [k, v] : *l) m.entry(k, v);
    m.finish();
  });
}
}  // namespace

void types::GetIdInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("GetIdInput");
  s.field("account_id", account_id).field("identity_pool_id", identity_pool_id);
  debug_logins(s, logins);
  s.finish();
}
void types::GetIdOutput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("GetIdOutput").field("identity_id", identity_id).field("_request_id", request_id).finish();
}
void types::GetCredentialsForIdentityInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("GetCredentialsForIdentityInput");
  s.field("identity_id", identity_id);
  debug_logins(s, logins);
  s.field("custom_role_brn", custom_role_brn);
  s.finish();
}
void types::Credentials::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Credentials");
  s.field("access_key_id", access_key_id);
  redacted(s, "secret_key");
  redacted(s, "session_token");
  s.field("expiration", expiration);
  s.finish();
}
void types::GetCredentialsForIdentityOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("GetCredentialsForIdentityOutput");
  s.field("identity_id", identity_id);
  redacted(s, "credentials");
  s.field("_request_id", request_id);
  s.finish();
}

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table(
      "klt_sdk_sagaroidentity::endpoint_lib");
  return table;
}

namespace operation {

base::Result<Request, base::BoxError> GetId::serialize(const Input& in) {
  return rpc(NAME, [&](JsonObjectWriter& o) {
    if (in.account_id) o.key("AccountId").string(*in.account_id);
    if (in.identity_pool_id) o.key("IdentityPoolId").string(*in.identity_pool_id);
    logins(o, in.logins);
  });
}

base::Result<Request, base::BoxError> GetCredentialsForIdentity::serialize(const Input& in) {
  return rpc(NAME, [&](JsonObjectWriter& o) {
    if (in.identity_id) o.key("IdentityId").string(*in.identity_id);
    logins(o, in.logins);
    if (in.custom_role_brn) o.key("CustomRoleBrn").string(*in.custom_role_brn);
  });
}

base::Result<GetId::Output, GetId::Error> GetId::read_output(const Response& r) {
  Output out;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, jr::PeekableTokens& t) -> base::Result<bool, jr::DeserializeError> {
        if (k != "IdentityId") return false;
        out.identity_id = BASE_TRY(jr::string_or_null(t));
        return true;
      });
  if (!read) return base::err(Error::unhandled(base::BoxError(std::move(read.error()))));
  out.request_id = request_id_of(r);
  return out;
}

base::Result<GetCredentialsForIdentity::Output, GetCredentialsForIdentity::Error>
GetCredentialsForIdentity::read_output(const Response& r) {
  Output out;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, jr::PeekableTokens& t) -> base::Result<bool, jr::DeserializeError> {
        if (k == "IdentityId") {
          out.identity_id = BASE_TRY(jr::string_or_null(t));
          return true;
        }
        if (k != "Credentials") return false;
        types::Credentials c;
        const bool present = BASE_TRY(jr::read_nested_object(
            t, [&](std::string_view m, jr::PeekableTokens& v) -> base::Result<bool, jr::DeserializeError> {
              if (m == "AccessKeyId") {
                c.access_key_id = BASE_TRY(jr::string_or_null(v));
              } else if (m == "SecretKey") {
                c.secret_key = BASE_TRY(jr::secret_or_null(v));
              } else if (m == "SessionToken") {
                c.session_token = BASE_TRY(jr::secret_or_null(v));
              } else if (m == "Expiration") {
                c.expiration = BASE_TRY(jr::epoch_seconds_or_null(v));
              } else {
                return false;
              }
              return true;
            }));
        if (present) {
          out.credentials = std::move(c);
        } else {
          out.credentials.reset();
        }
        return true;
      });
  if (!read) return base::err(Error::unhandled(base::BoxError(std::move(read.error()))));
  out.request_id = request_id_of(r);
  return out;
}

GetId::Error GetId::read_error(const Response& r) {
  return errors::de_json_error<GetId>(GET_ID_ERRORS, r.headers(), body_of(r));
}
GetCredentialsForIdentity::Error GetCredentialsForIdentity::read_error(const Response& r) {
  return errors::de_json_error<GetCredentialsForIdentity>(GET_CREDENTIALS_ERRORS, r.headers(), body_of(r));
}

}  // namespace operation

base::Task<base::Result<types::GetIdOutput, SdkError<operation::GetId>>> Client::get_id(
    types::GetIdInput input) const {
  return klt_client_frame::operation::send<operation::GetId, Traits>(handle(), std::move(input));
}

base::Task<
    base::Result<types::GetCredentialsForIdentityOutput, SdkError<operation::GetCredentialsForIdentity>>>
Client::get_credentials_for_identity(types::GetCredentialsForIdentityInput input) const {
  return klt_client_frame::operation::send<operation::GetCredentialsForIdentity, Traits>(handle(),
                                                                                         std::move(input));
}

}  // namespace klt_sdk_sagaroidentity
