// Form bodies of the two role assumptions, and the readers of their XML answers and errors.

#include <charconv>

#include "klt_client_frame/shapes.h"
#include "klt_runtime/auth.h"
#include "klt_sdk_parvan/client.h"
#include "klt_tamber_query/query.h"
#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/primitive.h"
#include "klt_tamber_xml/decode.h"
#include "klt_types/region.h"

namespace klt_sdk_parvan::operation {

namespace {

namespace errors = klt_client_frame::errors;
namespace xml = klt_tamber_xml::decode;
using klt_tamber_query::QueryValueWriter;
using klt_tamber_query::QueryWriter;
using klt_tamber_xml::decode::XmlDecodeError;
using MetaBuilder = klt_tamber_types::error::metadata::Builder;

constexpr std::string_view VERSION = "2011-06-15";

void text(QueryWriter& w, std::string_view key, const types::Text& v) {
  if (v) w.field(key).string(*v);
}
void policy_brns(QueryWriter& w, const std::optional<std::vector<types::PolicyDescriptorType>>& v) {
  if (!v) return;
  auto l = w.field("PolicyBrns").list(false);
  for (const auto& p : *v) {
    auto e = l.entry();
    if (p.brn) e.member("brn").string(*p.brn);
  }
  l.finish();
}
void duration(QueryWriter& w, std::optional<int32_t> v) {
  if (v) w.field("DurationSeconds").number(klt_tamber_types::Number::neg_int(*v));
}

Request form_post(std::string body) {
  return klt_client_frame::shapes::body_request("POST", "/", "application/x-www-form-urlencoded",
                                                std::move(body));
}

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }
std::optional<std::string> request_id_of(const Response& r) {
  if (auto id = r.headers().request_id()) return std::string(*id);
  return std::nullopt;
}

base::Result<std::string, XmlDecodeError> data(xml::ScopedDecoder& d) {
  auto v = BASE_TRY(xml::try_data(d));
  return std::move(v).into_owned();
}

// A signed 32-bit decimal with an optional sign, nothing else.
std::optional<int32_t> parse_i32(std::string_view s) {
  auto v = klt_tamber_types::primitive::parse_tamber_primitive<int32_t>(s);
  return v ? std::optional<int32_t>(*v) : std::nullopt;
}

base::Result<types::Credentials, XmlDecodeError> de_credentials(xml::ScopedDecoder& d) {
  types::Credentials c;
  while (auto child = d.next_tag()) {
    const auto& name = child->start_el().name;
    if (name.matches("AccessKeyId")) {
      c.access_key_id = BASE_TRY(data(*child));
    } else if (name.matches("SecretAccessKey")) {
      c.secret_access_key = base::SecretString(BASE_TRY(data(*child)));
    } else if (name.matches("SessionToken")) {
      c.session_token = base::SecretString(BASE_TRY(data(*child)));
    } else if (name.matches("Expiration")) {
      auto t = BASE_TRY(data(*child));
      auto parsed = klt_tamber_types::date_time::format::rfc3339::parse(t, true);
      if (!parsed)
        return base::err(XmlDecodeError::custom("expected (timestamp: `com.belvaneklt.parvan#dateType`)"));
      c.expiration = *parsed;
    }
  }
  return c;
}

base::Result<types::AssumedRoleUser, XmlDecodeError> de_assumed_role_user(xml::ScopedDecoder& d) {
  types::AssumedRoleUser u;
  while (auto child = d.next_tag()) {
    if (child->start_el().name.matches("AssumedRoleId")) {
      u.assumed_role_id = BASE_TRY(data(*child));
    } else if (child->start_el().name.matches("Brn")) {
      u.brn = BASE_TRY(data(*child));
    }
  }
  return u;
}

// Reads root/result and hands each child of the result to `child`; false skips it.
template <class Fn>
base::Result<void, XmlDecodeError> read_result(std::string_view body, std::string_view root_name,
                                               std::string_view result_name, Fn&& child) {
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = BASE_TRY(doc.root_scope());
  if (!root.start_el().name.matches(root_name)) {
    return base::err(XmlDecodeError::custom("invalid root, expected " + std::string(root_name) + " got " +
                                            base::debug(root.start_el())));
  }
  auto result = root.next_tag();
  if (!result) return base::err(XmlDecodeError::custom("expected " + std::string(result_name) + " tag"));
  if (!result->start_el().name.matches(result_name)) {
    return base::err(XmlDecodeError::custom("invalid result, expected " + std::string(result_name) + " got " +
                                            base::debug(result->start_el())));
  }
  while (auto c = result->next_tag()) BASE_TRY(child(*c));
  return {};
}

base::Result<std::optional<int32_t>, XmlDecodeError> packed_policy_size(xml::ScopedDecoder& d) {
  auto t = BASE_TRY(data(d));
  auto v = parse_i32(t);
  if (!v)
    return base::err(
        XmlDecodeError::custom("expected (integer: `com.belvaneklt.parvan#nonNegativeIntegerType`)"));
  return v;
}

// Code and Message of every direct Error child of the root, whatever the root; the last wins.
base::Result<MetaBuilder, XmlDecodeError> parse_error_metadata(std::string_view body) {
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = BASE_TRY(doc.root_scope());
  MetaBuilder b;
  while (auto error = root.next_tag()) {
    if (!error->start_el().name.matches("Error")) continue;
    while (auto c = error->next_tag()) {
      if (c->start_el().name.matches("Code")) {
        b.code(BASE_TRY(data(*c)));
      } else if (c->start_el().name.matches("Message")) {
        b.message(BASE_TRY(data(*c)));
      }
    }
  }
  return b;
}

// The exception's own members: lower-case "message" children of ErrorResponse/Error.
base::Result<std::vector<std::optional<std::string>>, XmlDecodeError> read_exception(
    std::string_view body, const errors::ExceptionShape& shape) {
  std::vector<std::optional<std::string>> values(shape.keys.size());
  if (body.empty()) return values;
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = doc.root_scope();
  if (!root) return base::err(XmlDecodeError::custom("no root found searching for an Error"));
  if (!root->start_el().name.matches("ErrorResponse")) {
    return base::err(XmlDecodeError::custom("expected ErrorResponse as root"));
  }
  for (;;) {
    auto error = root->next_tag();
    if (!error) return base::err(XmlDecodeError::custom("no error found inside of ErrorResponse"));
    if (!error->start_el().name.matches("Error")) continue;
    while (auto c = error->next_tag()) {
      for (size_t i = 0; i < shape.keys.size(); ++i) {
        if (c->start_el().name.matches(shape.keys[i].wire)) values[i] = BASE_TRY(data(*c));
      }
    }
    return values;
  }
}

constexpr errors::ExceptionKey MESSAGE_KEY[] = {{"message", "message"}};
constexpr errors::ExceptionShape EXPIRED{"ExpiredTokenException", "ExpiredTokenException", MESSAGE_KEY};
constexpr errors::ExceptionShape MALFORMED{"MalformedPolicyDocument", "MalformedPolicyDocumentException",
                                           MESSAGE_KEY};
constexpr errors::ExceptionShape TOO_LARGE{"PackedPolicyTooLarge", "PackedPolicyTooLargeException",
                                           MESSAGE_KEY};
constexpr errors::ExceptionShape REGION_DISABLED{"RegionDisabledException", "RegionDisabledException",
                                                 MESSAGE_KEY};
constexpr errors::ExceptionShape IDP_COMMUNICATION{
    "IDPCommunicationError", "IdpCommunicationErrorException", MESSAGE_KEY, errors::ErrorKind::ServerError,
    "IdpCommunicationErrorException [IDPCommunicationErrorException]"};
constexpr errors::ExceptionShape IDP_REJECTED{"IDPRejectedClaim", "IdpRejectedClaimException", MESSAGE_KEY,
                                              std::nullopt,
                                              "IdpRejectedClaimException [IDPRejectedClaimException]"};
constexpr errors::ExceptionShape INVALID_TOKEN{"InvalidIdentityToken", "InvalidIdentityTokenException",
                                               MESSAGE_KEY};

const errors::ExceptionShape ASSUME_ROLE_ERRORS[] = {EXPIRED, MALFORMED, TOO_LARGE, REGION_DISABLED};
const errors::ExceptionShape WEB_IDENTITY_ERRORS[] = {
    EXPIRED, IDP_COMMUNICATION, IDP_REJECTED, INVALID_TOKEN, MALFORMED, TOO_LARGE, REGION_DISABLED};

template <class Op>
typename Op::Error de_xml_error(std::span<const errors::ExceptionShape> shapes, const Response& r) {
  const std::string_view body = body_of(r);
  auto meta = parse_error_metadata(body);
  base::Result<MetaBuilder, base::BoxError> b =
      meta ? base::Result<MetaBuilder, base::BoxError>(std::move(*meta))
           : base::err(base::BoxError(std::move(meta.error())));
  return errors::de_error<Op>(shapes, std::move(b), r.headers(),
                              [&](const errors::ExceptionShape& shape)
                                  -> base::Result<std::vector<std::optional<std::string>>, base::BoxError> {
                                auto v = read_exception(body, shape);
                                if (!v) return base::err(base::BoxError(std::move(v.error())));
                                return std::move(*v);
                              });
}

}  // namespace

base::Result<Request, base::BoxError> AssumeRole::serialize(const Input& in) {
  std::string out;
  QueryWriter w(out, NAME, VERSION);
  text(w, "RoleBrn", in.role_brn);
  text(w, "RoleSessionName", in.role_session_name);
  policy_brns(w, in.policy_brns);
  text(w, "Policy", in.policy);
  duration(w, in.duration_seconds);
  if (in.tags) {
    auto l = w.field("Tags").list(false);
    for (const auto& t : *in.tags) {
      auto e = l.entry();
      e.member("Key").string(t.key);
      e.member("Value").string(t.value);
    }
    l.finish();
  }
  if (in.transitive_tag_keys) {
    auto l = w.field("TransitiveTagKeys").list(false);
    for (const auto& k : *in.transitive_tag_keys) l.entry().string(k);
    l.finish();
  }
  text(w, "ExternalId", in.external_id);
  text(w, "SerialNumber", in.serial_number);
  text(w, "TokenCode", in.token_code);
  text(w, "SourceIdentity", in.source_identity);
  if (in.provided_contexts) {
    auto l = w.field("ProvidedContexts").list(false);
    for (const auto& c : *in.provided_contexts) {
      auto e = l.entry();
      if (c.provider_brn) e.member("ProviderBrn").string(*c.provider_brn);
      if (c.context_assertion) e.member("ContextAssertion").string(*c.context_assertion);
    }
    l.finish();
  }
  return form_post(std::move(out));
}

base::Result<Request, base::BoxError> AssumeRoleWithWebIdentity::serialize(const Input& in) {
  std::string out;
  QueryWriter w(out, NAME, VERSION);
  text(w, "RoleBrn", in.role_brn);
  text(w, "RoleSessionName", in.role_session_name);
  if (in.web_identity_token) w.field("WebIdentityToken").string(in.web_identity_token->expose_secret());
  text(w, "ProviderId", in.provider_id);
  policy_brns(w, in.policy_brns);
  text(w, "Policy", in.policy);
  duration(w, in.duration_seconds);
  // The form holds the identity token: the text is wiped once the request owns its copy.
  base::SecretString wiped(std::move(out));
  return form_post(wiped.expose_secret());
}

void AssumeRole::configure(klt_tamber_types::config_bag::Layer& layer,
                           const klt_client_frame::client::Handle& h) {
  klt_runtime::auth::SigV4OperationSigningConfig c;
  if (h.conf.region) c.region = klt_types::region::SigningRegion(*h.conf.region);
  c.name = klt_types::SigningName(std::string(Traits::SIGNING_NAME));
  c.signing_options.double_uri_encode = true;
  c.signing_options.content_sha256_header = false;
  c.signing_options.normalize_uri_path = true;
  layer.store_put(std::move(c));
}

base::Result<AssumeRole::Output, AssumeRole::Error> AssumeRole::read_output(const Response& r) {
  Output out;
  auto read = read_result(body_of(r), "AssumeRoleResponse", "AssumeRoleResult",
                          [&](xml::ScopedDecoder& c) -> base::Result<void, XmlDecodeError> {
                            const auto& n = c.start_el().name;
                            if (n.matches("Credentials")) {
                              out.credentials = BASE_TRY(de_credentials(c));
                            } else if (n.matches("AssumedRoleUser")) {
                              out.assumed_role_user = BASE_TRY(de_assumed_role_user(c));
                            } else if (n.matches("PackedPolicySize")) {
                              out.packed_policy_size = BASE_TRY(packed_policy_size(c));
                            } else if (n.matches("SourceIdentity")) {
                              out.source_identity = BASE_TRY(data(c));
                            }
                            return {};
                          });
  if (!read) return base::err(Error::unhandled(base::BoxError(std::move(read.error()))));
  out.request_id = request_id_of(r);
  return out;
}

base::Result<AssumeRoleWithWebIdentity::Output, AssumeRoleWithWebIdentity::Error>
AssumeRoleWithWebIdentity::read_output(const Response& r) {
  Output out;
  auto read = read_result(body_of(r), "AssumeRoleWithWebIdentityResponse", "AssumeRoleWithWebIdentityResult",
                          [&](xml::ScopedDecoder& c) -> base::Result<void, XmlDecodeError> {
                            const auto& n = c.start_el().name;
                            if (n.matches("Credentials")) {
                              out.credentials = BASE_TRY(de_credentials(c));
                            } else if (n.matches("AssumedRoleUser")) {
                              out.assumed_role_user = BASE_TRY(de_assumed_role_user(c));
                            } else if (n.matches("PackedPolicySize")) {
                              out.packed_policy_size = BASE_TRY(packed_policy_size(c));
                            } else if (n.matches("SourceIdentity")) {
                              out.source_identity = BASE_TRY(data(c));
                            } else if (n.matches("SubjectFromWebIdentityToken")) {
                              out.subject_from_web_identity_token = BASE_TRY(data(c));
                            } else if (n.matches("Provider")) {
                              out.provider = BASE_TRY(data(c));
                            } else if (n.matches("Audience")) {
                              out.audience = BASE_TRY(data(c));
                            }
                            return {};
                          });
  if (!read) return base::err(Error::unhandled(base::BoxError(std::move(read.error()))));
  out.request_id = request_id_of(r);
  return out;
}

AssumeRole::Error AssumeRole::read_error(const Response& r) {
  return de_xml_error<AssumeRole>(ASSUME_ROLE_ERRORS, r);
}
AssumeRoleWithWebIdentity::Error AssumeRoleWithWebIdentity::read_error(const Response& r) {
  return de_xml_error<AssumeRoleWithWebIdentity>(WEB_IDENTITY_ERRORS, r);
}

}  // namespace klt_sdk_parvan::operation
