/*
 * Signs a request and returns what must be added to it, as headers or as query parameters, without
 * changing the request. sign() picks one of two paths by the signature location; both go through
 * sign_canonical, which builds the canonical request, hashes it into the string to sign and signs
 * that with a derived key. The paths differ only in how they package the result. The debug writers
 * in the rest of the code keep bodies, credentials and tokens out of the trace lines that sign()
 * emits.
 */
#include "klt_sigv4/http_request/sign.h"

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/url.h"
#include "klt_credential_types/credentials.h"
#include "klt_sigv4/constants.h"
#include "klt_sigv4/http_request/canonical_request.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "text.h"

namespace klt_sigv4::http_request::sign {

namespace {

constexpr std::string_view TARGET = "klt_sigv4::http_request::sign";
namespace c = constants;
using canonical_request::CanonicalRequest;
using canonical_request::SigningScope;
using canonical_request::StringToSign;
using klt_credential_types::Credentials;

// Read from the environment at each call. Only "true", in any letter case, turns it on; an unset
// variable or a value such as "1" leaves it off.
bool log_signable_body() {
  const auto v = base::env::Env::real().get_os(c::LOG_SIGNABLE_BODY);
  return v && base::ascii::iequals(*v, "true");
}

struct Signed {
  CanonicalRequest creq;
  std::string string_to_sign;
  std::string signature;
};

base::Result<Signed, SigningError> sign_canonical(const SignableRequest& request,
                                                  const v4::SigningParams& params, const Credentials& creds,
                                                  bool trace_creq) {
  // Errors from the canonical request are wrapped, so the caller sees one error type with the
  // cause kept inside.
  auto creq = CanonicalRequest::from(request, params);
  if (!creq) return base::err(SigningError::failed_to_create_canonical_request(std::move(creq).error()));
  // The hash is taken over the plain text, while the trace below shows the redacted one. When a
  // token is signed, hashing the logged text therefore gives a different value.
  std::string text = creq->to_string();
  std::string hash = v4::sha256_hex_string(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (trace_creq) BASE_TRACE(TARGET, "", base::log::Field{"canonical_request", creq->to_redacted_string()});
  // The scope, the string to sign and the key below all use the same params.time, region and name.
  // The service derives its key from the scope it is sent, so a difference between them would make
  // the signature fail.
  StringToSign sts{c::HMAC_256, SigningScope{params.time, params.region, params.name}, params.time, hash};
  std::string sts_text = sts.to_string();
  v4::SigningKey key =
      v4::generate_signing_key(creds.secret_access_key(), params.time, params.region, params.name);
  std::string signature = v4::calculate_signature(key, sts_text);
  // The derived key can sign anything in its scope for that day, so it is cleared as soon as the
  // signature exists.
  base::secure_wipe(key.data(), key.size());
  return Signed{std::move(*creq), std::move(sts_text), std::move(signature)};
}

// The returned headers repeat the values that CanonicalRequest::from signed, taken from the
// canonical request where it holds them, so what is sent matches what was signed.
base::Result<SigningOutput, SigningError> calculate_signing_headers(const SignableRequest& request,
                                                                    const v4::SigningParams& params) {
  const auto* creds = params.identity.data<Credentials>();
  // Checked before the canonical request is built, so this case is reported as its own kind and
  // not wrapped as a canonical request failure.
  if (creds == nullptr) return base::err(SigningError::unsupported_identity_type());
  auto s = sign_canonical(request, params, *creds, true);
  if (!s) return base::err(std::move(s).error());
  const SigningSettings& settings = params.settings;

  SigningOutput out;
  out.instructions.headers.push_back(Header{c::X_BLV_DATE, s->creq.date_time(), false});
  std::string auth(c::HMAC_256);
  // The result has the form "ALGORITHM Credential=KEY/SCOPE, SignedHeaders=a;b, Signature=HEX".
  // The signed names let the service rebuild the same canonical request.
  auth.append(" Credential=")
      .append(creds->access_key_id())
      .append("/")
      .append(SigningScope{params.time, params.region, params.name}.to_string())
      .append(", SignedHeaders=")
      .append(s->creq.signed_headers().formatted)
      .append(", Signature=")
      .append(s->signature);
  out.instructions.headers.push_back(Header{c::AUTHORIZATION, std::move(auth), false});
  // The same condition under which from() added this header to the canonical request; the two must
  // stay alike, or a signed header would be missing from the request sent.
  if (settings.payload_checksum_kind == PayloadChecksumKind::XBlvSha256) {
    out.instructions.headers.push_back(Header{c::X_BLV_CONTENT_SHA_256, s->creq.content_sha256(), false});
  }
  // Returned in either session token mode. Exclude only keeps the token out of the signature; the
  // service still needs to receive it.
  if (auto token = creds->session_token()) {
    out.instructions.headers.push_back(Header{
        settings.session_token_name_override.value_or(c::X_BLV_SECURITY_TOKEN), std::string(*token), true});
  }
  out.signature = std::move(s->signature);
  return out;
}

base::Result<SigningOutput, SigningError> calculate_signing_params(const SignableRequest& request,
                                                                   const v4::SigningParams& params) {
  const auto* creds = params.identity.data<Credentials>();
  if (creds == nullptr) return base::err(SigningError::unsupported_identity_type());
  // Tracing is turned off inside the helper because this function logs the canonical request
  // itself, together with the string to sign.
  auto s = sign_canonical(request, params, *creds, false);
  if (!s) return base::err(std::move(s).error());
  BASE_TRACE(TARGET, "calculated signing parameters",
             base::log::Field{"canonical_request", s->creq.to_redacted_string()},
             base::log::Field{"string_to_sign", s->string_to_sign});
  // std::get throws if the other alternative is held. It is not, because sign() comes here only
  // when the signature does not go into headers, and from() then stored query values.
  const auto& qv = std::get<canonical_request::QueryParamValues>(s->creq.values());
  SigningOutput out;
  auto& p = out.instructions.params;
  // These values are not percent-encoded; from() encoded its own copies for the canonical query.
  // Whoever adds them to the URL has to encode them.
  p.push_back(QueryParam{c::X_BLV_ALGORITHM_PARAM, std::string(qv.algorithm), false});
  p.push_back(QueryParam{c::X_BLV_CREDENTIAL_PARAM, qv.credential, false});
  p.push_back(QueryParam{c::X_BLV_DATE_PARAM, qv.date_time, false});
  p.push_back(QueryParam{c::X_BLV_EXPIRES_PARAM, qv.expires, false});
  p.push_back(QueryParam{c::X_BLV_SIGNED_HEADERS_PARAM, qv.signed_headers.formatted, false});
  // The one parameter the signature does not cover, because it is the signature.
  p.push_back(QueryParam{c::X_BLV_SIGNATURE_PARAM, s->signature, false});
  if (auto token = creds->session_token()) {
    p.push_back(
        QueryParam{params.settings.session_token_name_override.value_or(c::X_BLV_SECURITY_TOKEN_PARAM),
                   std::string(*token), true});
  }
  out.signature = std::move(s->signature);
  return out;
}

// Lower-cased first, since a request's headers keep the case the caller wrote and the names
// compared against are in lower case.
bool is_secret_header(std::string_view name) {
  std::string lower = base::ascii::lowercase(name);
  return klt_tamber_runtime_api::http::Headers::is_credential(lower) || lower == c::X_BLV_SECURITY_TOKEN;
}

}  // namespace

void SignableBody::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::UnsignedPayload:
      f.write("UnsignedPayload");
      return;
    case Kind::StreamingUnsignedPayloadTrailer:
      f.write("StreamingUnsignedPayloadTrailer");
      return;
    case Kind::Precomputed:
      f.debug_tuple("Precomputed").field(precomputed_).finish();
      return;
    case Kind::Bytes:
      // Body bytes may hold user data, so by default only their count is printed.
      if (log_signable_body()) {
        // Widened to unsigned so that the bytes are handled as numbers and not as characters.
        std::vector<unsigned> values(bytes_.begin(), bytes_.end());
        f.debug_tuple("Bytes").field(values).finish();
      } else {
        f.debug_tuple("Bytes")
            .field("** REDACTED **. To print " + std::to_string(bytes_.size()) +
                   " bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`")
            .finish();
      }
      return;
  }
}

// Only the URI is checked here. Header names and values are kept as given and are validated when
// CanonicalRequest::from reads them, so a bad header shows up at signing.
base::Result<SignableRequest, SigningError> SignableRequest::new_(std::string_view method,
                                                                  std::string_view uri,
                                                                  std::vector<HeaderPair> headers,
                                                                  SignableBody body) {
  // The host signed is the host as written, also when it begins with a dotted quad.
  auto parsed = base::parse_uri_reference_whole_host(uri);
  if (!parsed) {
    return base::err(SigningError::failed_to_create_canonical_request(
        CanonicalRequestError::invalid_uri(base::StringError(parsed.error().message()))));
  }
  return SignableRequest(method, std::move(*parsed), std::move(headers), std::move(body));
}

void SignableRequest::debug_fmt(base::Formatter& f) const {
  // User information may hold a password; it is not signed and never printed.
  boost::urls::url shown(uri_);
  shown.remove_userinfo();
  f.debug_struct("SignableRequest")
      .field("method", method_)
      .field("uri", std::string_view(shown.buffer()))
      .field_with("headers",
                  [&](base::Formatter& ff) {
                    auto l = ff.debug_list();
                    for (const HeaderPair& pair : headers_) {
                      const std::string_view n = pair.first, v = pair.second;
                      l.entry_with([&](base::Formatter& fff) {
                        auto t = fff.debug_tuple("");
                        t.field(n);
                        // The name is still printed, so the log shows that the header was present.
                        if (is_secret_header(n)) {
                          t.field_with([](base::Formatter& g) { g.write("Sensitive"); });
                        } else {
                          t.field(v);
                        }
                        t.finish();
                      });
                    }
                    l.finish();
                  })
      .field("body", body_)
      .finish();
}

// The sensitive flag is set by whoever builds the header; in this code it is true for the session
// token. It affects printing only, and the value itself stays readable to the caller.
void Header::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Header");
  s.field("key", name);
  if (sensitive) {
    s.field_with("value", [](base::Formatter& ff) { ff.write("Sensitive"); });
  } else {
    s.field("value", value);
  }
  s.field("sensitive", sensitive).finish();
}

// Follows the same rule as Header, but prints a plain name and value pair.
void QueryParam::debug_fmt(base::Formatter& f) const {
  auto t = f.debug_tuple("");
  t.field(name);
  if (sensitive) {
    t.field_with([](base::Formatter& ff) { ff.write("Sensitive"); });
  } else {
    t.field(value);
  }
  t.finish();
}

void SigningInstructions::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigningInstructions").field("headers", headers).field("params", params).finish();
}

// The trace goes through the debug writers above, so the request appears with its body and secret
// headers hidden. Any location other than Headers takes the query path, which also requires
// expires_in to be set.
base::Result<SigningOutput, SigningError> sign(const SignableRequest& request,
                                               const v4::SigningParams& params) {
  BASE_TRACE(TARGET, "signing request", base::log::dbg("request", request), base::log::dbg("params", params));
  if (params.settings.signature_location == SignatureLocation::Headers) {
    return calculate_signing_headers(request, params);
  }
  return calculate_signing_params(request, params);
}

}  // namespace klt_sigv4::http_request::sign
