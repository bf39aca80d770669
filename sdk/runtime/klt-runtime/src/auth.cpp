#include "klt_runtime/auth.h"

#include "base/log.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_sigv4/sign/v4.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http/query_writer.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/http/headers.h"

namespace klt_runtime::auth {

namespace hr = klt_sigv4::http_request;
using klt_tamber_types::document::Document;

void debug_fmt(base::Formatter& f, HttpSignatureType t) {
  f.write(t == HttpSignatureType::HttpRequestHeaders ? "HttpRequestHeaders" : "HttpRequestQueryParams");
}

hr::SignableBody PayloadSignatureChoice::to_signable_body() const {
  switch (kind_) {
    case Kind::UnsignedPayload:
      return hr::SignableBody::unsigned_payload();
    case Kind::Precomputed:
      return hr::SignableBody::precomputed(text_);
    case Kind::StreamingUnsignedPayloadTrailer:
      break;
  }
  return hr::SignableBody::streaming_unsigned_payload_trailer();
}

void PayloadSignatureChoice::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::UnsignedPayload:
      f.write("UnsignedPayload");
      break;
    case Kind::Precomputed:
      f.debug_tuple("Precomputed").field(text_).finish();
      break;
    case Kind::StreamingUnsignedPayloadTrailer:
      f.write("StreamingUnsignedPayloadTrailer");
      break;
  }
}

void SigningOptions::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigningOptions")
      .field("double_uri_encode", double_uri_encode)
      .field("content_sha256_header", content_sha256_header)
      .field("normalize_uri_path", normalize_uri_path)
      .field("omit_session_token", omit_session_token)
      .field("payload_override", payload_override)
      .field("signature_type", signature_type)
      .field("signing_optional", signing_optional)
      .field("expires_in", expires_in)
      .finish();
}

void SigV4OperationSigningConfig::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigV4OperationSigningConfig")
      .field("region", region)
      .field_with("region_set",
                  [&](base::Formatter& ff) {
                    if (!region_set) {
                      ff.write("None");
                    } else {
                      ff.debug_tuple("Some")
                          .field(std::vector<std::string>(region_set->begin(), region_set->end()))
                          .finish();
                    }
                  })
      .field("name", name)
      .field("signing_options", signing_options)
      .finish();
}

std::string SigV4SigningError::display() const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig:
      return "missing operation signing config";
    case Kind::MissingSigningRegion:
      return "missing signing region";
    case Kind::MissingSigningName:
      return "missing signing name";
    case Kind::WrongIdentityType:
      return "wrong identity type for SigV4/sigV4a. Expected KLT credentials but got `" + detail_ + "`";
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      return "unexpected type for `" + detail_ + "` in endpoint auth scheme config";
  }
  return "";
}

void SigV4SigningError::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig:
      f.write("MissingOperationSigningConfig");
      break;
    case Kind::MissingSigningRegion:
      f.write("MissingSigningRegion");
      break;
    case Kind::MissingSigningName:
      f.write("MissingSigningName");
      break;
    case Kind::WrongIdentityType:
      f.write("WrongIdentityType(");
      f.write(detail_);
      f.write(")");
      break;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      f.debug_tuple("BadTypeInEndpointAuthSchemeConfig").field(detail_).finish();
      break;
  }
}

namespace {

// The property when the configuration is a non-empty object that holds it.
const Document* property(const Document* config, std::string_view name) {
  if (config == nullptr) return nullptr;
  const auto* obj = config->as_object();
  if (obj == nullptr || obj->empty()) return nullptr;
  auto it = obj->find(std::string(name));
  return it == obj->end() ? nullptr : &it->second;
}

SigV4SigningError bad_type(std::string_view name) {
  return SigV4SigningError(SigV4SigningError::Kind::BadTypeInEndpointAuthSchemeConfig, std::string(name));
}

}  // namespace

base::Result<std::optional<klt_types::SigningName>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_name(const Document* config) {
  const Document* p = property(config, "signingName");
  if (p == nullptr) return std::optional<klt_types::SigningName>();
  if (const auto* s = p->as_string())
    return std::optional<klt_types::SigningName>(klt_types::SigningName(*s));
  return base::err(bad_type("signingName"));
}

base::Result<std::optional<klt_types::region::SigningRegion>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_region(const Document* config) {
  const Document* p = property(config, "signingRegion");
  if (p == nullptr) return std::optional<klt_types::region::SigningRegion>();
  if (const auto* s = p->as_string()) {
    return std::optional<klt_types::region::SigningRegion>(klt_types::region::SigningRegion(*s));
  }
  return base::err(bad_type("signingRegion"));
}

base::Result<std::optional<SigningOptions>, SigV4SigningError> extract_endpoint_auth_scheme_signing_options(
    const Document* config, const SigningOptions& options) {
  std::optional<SigningOptions> changed;
  if (const Document* p = property(config, "disableDoubleEncoding")) {
    const bool* b = p->as_bool();
    if (b == nullptr) return base::err(bad_type("disableDoubleEncoding"));
    changed = options;
    changed->double_uri_encode = !*b;
  }
  if (const Document* p = property(config, "disableNormalizePath")) {
    const bool* b = p->as_bool();
    if (b == nullptr) return base::err(bad_type("disableNormalizePath"));
    if (!changed) changed = options;
    changed->normalize_uri_path = !*b;
  }
  return changed;
}

hr::SigningSettings settings(const SigV4OperationSigningConfig& config) {
  const SigningOptions& o = config.signing_options;
  hr::SigningSettings s;
  s.percent_encoding_mode =
      o.double_uri_encode ? hr::PercentEncodingMode::Double : hr::PercentEncodingMode::Single;
  s.payload_checksum_kind =
      o.content_sha256_header ? hr::PayloadChecksumKind::XBlvSha256 : hr::PayloadChecksumKind::NoHeader;
  s.uri_path_normalization_mode =
      o.normalize_uri_path ? hr::UriPathNormalizationMode::Enabled : hr::UriPathNormalizationMode::Disabled;
  s.session_token_mode = o.omit_session_token ? hr::SessionTokenMode::Exclude : hr::SessionTokenMode::Include;
  s.signature_location = o.signature_type == HttpSignatureType::HttpRequestHeaders
                             ? hr::SignatureLocation::Headers
                             : hr::SignatureLocation::QueryParams;
  s.expires_in = o.expires_in;
  return s;
}

base::Result<void, base::BoxError> apply_signing_instructions(
    const hr::SigningInstructions& instructions, klt_tamber_runtime_api::http::Request& request) {
  using klt_tamber_runtime_api::http::HeaderValue;
  // Check everything first, so that a failure leaves the request as it was.
  std::vector<HeaderValue> values;
  for (const auto& h : instructions.headers) {
    auto v = HeaderValue::from_string(h.value);
    if (!v) return base::err(base::BoxError(std::move(v).error()));
    v->set_sensitive(h.sensitive);
    values.push_back(std::move(*v));
  }
  std::optional<klt_tamber_runtime_api::http::Uri> new_uri;
  if (!instructions.params.empty()) {
    auto writer = klt_tamber_http::query_writer::QueryWriter::new_from_string(request.uri().as_string());
    if (!writer) return base::err(base::BoxError(std::move(writer).error()));
    for (const auto& p : instructions.params) writer->insert(p.name, p.value);
    auto uri = klt_tamber_runtime_api::http::Uri::try_from(writer->build_uri().buffer());
    if (!uri) return base::err(base::BoxError(std::move(uri).error()));
    new_uri = std::move(*uri);
  }
  for (size_t i = 0; i < values.size(); ++i)
    request.headers().insert(instructions.headers[i].name, std::move(values[i]));
  if (new_uri) request.uri_mut() = std::move(*new_uri);
  return {};
}

namespace sigv4 {

base::Result<void, base::BoxError> SigV4Signer::sign_http_request(
    klt_tamber_runtime_api::http::Request& request,
    const klt_tamber_runtime_api::client::identity::Identity& identity, const Document* endpoint_config,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
    const klt_tamber_types::config_bag::ConfigBag& bag) const {
  const auto* creds = identity.data<klt_credential_types::Credentials>();
  if (creds == nullptr) {
    return base::err(
        base::BoxError(SigV4SigningError(SigV4SigningError::Kind::WrongIdentityType, base::debug(identity))));
  }
  const auto* stored = bag.load<SigV4OperationSigningConfig>();
  if (stored == nullptr) {
    return base::err(
        base::BoxError(SigV4SigningError(SigV4SigningError::Kind::MissingOperationSigningConfig)));
  }
  auto name = extract_endpoint_auth_scheme_signing_name(endpoint_config);
  if (!name) return base::err(base::BoxError(name.error()));
  if (!*name) {
    if (const auto* n = bag.load<klt_types::SigningName>()) *name = *n;
  }
  auto region = extract_endpoint_auth_scheme_signing_region(endpoint_config);
  if (!region) return base::err(base::BoxError(region.error()));
  if (!*region) {
    if (const auto* r = bag.load<klt_types::region::SigningRegion>()) *region = *r;
  }
  auto options = extract_endpoint_auth_scheme_signing_options(endpoint_config, stored->signing_options);
  if (!options) return base::err(base::BoxError(options.error()));

  SigV4OperationSigningConfig config = *stored;
  if (*region) config.region = **region;
  if (*name) config.name = **name;
  if (*options) config.signing_options = std::move(**options);

  base::SystemTime now;
  if (auto ts = components.time_source()) {
    now = (*ts)->now();
  } else {
    now = base::SystemTime::now();
  }

  hr::SigningSettings signing_settings = settings(config);
  if (const auto* resolver = bag.load<SessionTokenNameResolver>()) {
    auto r = resolver->resolve(signing_settings, bag);
    if (!r) return base::err(std::move(r).error());
    signing_settings.session_token_name_override = *r;
  }

  if (signing_settings.expires_in && creds->expiry()) {
    auto until = now.checked_add(*signing_settings.expires_in);
    if (!until || *creds->expiry() < *until) {
      BASE_WARN(
          TARGET, "",
          base::log::Field{"EXPIRATION_WARNING",
                           "Presigned request will expire before the given `expires_in` duration because the "
                           "credentials used to sign it will expire first."});
    }
  }
  if (!config.region)
    return base::err(base::BoxError(SigV4SigningError(SigV4SigningError::Kind::MissingSigningRegion)));
  if (!config.name)
    return base::err(base::BoxError(SigV4SigningError(SigV4SigningError::Kind::MissingSigningName)));
  auto params = klt_sigv4::sign::v4::signing_params::Builder()
                    .identity(identity)
                    .region(config.region->as_ref())
                    .name(config.name->as_ref())
                    .time(now)
                    .settings(std::move(signing_settings))
                    .build();
  if (!params) base::fatal("all required fields set");

  std::optional<hr::SignableBody> body;
  if (config.signing_options.payload_override) {
    body = config.signing_options.payload_override->to_signable_body();
  } else if (auto bytes = request.body().bytes()) {
    body = hr::SignableBody::bytes(*bytes);
  } else {
    body = hr::SignableBody::unsigned_payload();
  }
  if (const auto* choice = bag.load<PayloadSignatureChoice>()) {
    BASE_TRACE(TARGET, "payload signing was overridden, now set to " + base::debug(*choice));
    body = choice->to_signable_body();
  }

  std::vector<hr::SignableRequest::HeaderPair> headers;
  for (const auto& e : request.headers().entries()) {
    for (const auto& v : e.values) headers.emplace_back(e.name, v.as_str());
  }
  std::string uri(request.uri().as_string());
  auto signable = hr::SignableRequest::new_(request.method(), uri, std::move(headers), std::move(*body));
  if (!signable) return base::err(base::BoxError(std::move(signable).error()));
  auto out = hr::sign::sign(*signable, *params);
  if (!out) return base::err(base::BoxError(std::move(out).error()));
  return apply_signing_instructions(out->instructions, request);
}

}  // namespace sigv4

}  // namespace klt_runtime::auth
