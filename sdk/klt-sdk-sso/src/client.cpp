#include "klt_sdk_sso/client.h"

#include "klt_client_frame/json_read.h"
#include "klt_client_frame/shapes.h"
#include "klt_tamber_query/query.h"

namespace klt_sdk_sso {

namespace {
namespace jr = klt_client_frame::json_read;
namespace errors = klt_client_frame::errors;
using klt_client_frame::shapes::redacted;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

class BuildError : public base::Error {
 public:
  explicit BuildError(std::string m) : m_(std::move(m)) {}
  std::string display() const override { return m_; }

 private:
  std::string m_;
};

constexpr errors::ExceptionKey MESSAGE_KEY[] = {{"message", "message"}};
const errors::ExceptionShape ERRORS[] = {
    {"InvalidRequestException", "InvalidRequestException", MESSAGE_KEY},
    {"ResourceNotFoundException", "ResourceNotFoundException", MESSAGE_KEY},
    {"TooManyRequestsException", "TooManyRequestsException", MESSAGE_KEY},
    {"UnauthorizedException", "UnauthorizedException", MESSAGE_KEY},
};

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }
}  // namespace

void types::GetRoleCredentialsInput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("GetRoleCredentialsInput");
  s.field("role_name", role_name).field("account_id", account_id);
  redacted(s, "access_token");
  s.finish();
}
void types::RoleCredentials::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("RoleCredentials");
  s.field("access_key_id", access_key_id);
  redacted(s, "secret_access_key");
  redacted(s, "session_token");
  s.field("expiration", expiration);
  s.finish();
}
void types::GetRoleCredentialsOutput::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("GetRoleCredentialsOutput");
  redacted(s, "role_credentials");
  s.field("_request_id", request_id);
  s.finish();
}

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table("klt_sdk_sso::endpoint_lib");
  return table;
}

namespace operation {

base::Result<Request, base::BoxError> GetRoleCredentials::serialize(const Input& in) {
  if (!in.role_name || in.role_name->empty()) {
    return base::err(base::BoxError(BuildError("role_name was missing: cannot be empty or unset")));
  }
  if (!in.account_id || in.account_id->empty()) {
    return base::err(base::BoxError(BuildError("account_id was missing: cannot be empty or unset")));
  }
  std::string uri = "/federation/credentials?role_name=" + klt_tamber_query::fmt_string(*in.role_name) +
                    "&account_id=" + klt_tamber_query::fmt_string(*in.account_id);
  Request r("GET", uri);
  if (in.access_token) {
    for (unsigned char c : in.access_token->expose_secret()) {
      if (c < 0x20 || c == 0x7f) {
        return base::err(
            base::BoxError(BuildError("`*** Sensitive Data Redacted ***` cannot be used as a header value: "
                                      "failed to parse header value")));
      }
    }
    r.headers().insert("x-blv-sso_bearer_token", in.access_token->expose_secret());
  }
  return r;
}

base::Result<GetRoleCredentials::Output, GetRoleCredentials::Error> GetRoleCredentials::read_output(
    const Response& r) {
  Output out;
  auto read = jr::read_object(
      body_of(r), [&](std::string_view k, jr::PeekableTokens& t) -> base::Result<bool, jr::DeserializeError> {
        if (k != "roleCredentials") return false;
        types::RoleCredentials rc;
        std::optional<int64_t> expiration;
        const bool present = BASE_TRY(jr::read_nested_object(
            t, [&](std::string_view m, jr::PeekableTokens& v) -> base::Result<bool, jr::DeserializeError> {
              if (m == "accessKeyId") {
                rc.access_key_id = BASE_TRY(jr::string_or_null(v));
              } else if (m == "secretAccessKey") {
                rc.secret_access_key = BASE_TRY(jr::secret_or_null(v));
              } else if (m == "sessionToken") {
                rc.session_token = BASE_TRY(jr::secret_or_null(v));
              } else if (m == "expiration") {
                expiration = BASE_TRY(jr::i64_or_null(v));
              } else {
                return false;
              }
              return true;
            }));
        rc.expiration = expiration.value_or(0);
        if (present) {
          out.role_credentials = std::move(rc);
        } else {
          out.role_credentials.reset();
        }
        return true;
      });
  if (!read) return base::err(Error::unhandled(base::BoxError(std::move(read.error()))));
  if (auto id = r.headers().request_id()) out.request_id = std::string(*id);
  return out;
}

GetRoleCredentials::Error GetRoleCredentials::read_error(const Response& r) {
  return errors::de_json_error<GetRoleCredentials>(ERRORS, r.headers(), body_of(r));
}

}  // namespace operation

base::Task<base::Result<types::GetRoleCredentialsOutput, SdkError<operation::GetRoleCredentials>>>
Client::get_role_credentials(types::GetRoleCredentialsInput input) const {
  return klt_client_frame::operation::send<operation::GetRoleCredentials, Traits>(handle(), std::move(input));
}

}  // namespace klt_sdk_sso
