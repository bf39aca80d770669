/*
 * Turns a request and its signing parameters into the exact text that gets signed, and writes out
 * the scope and string-to-sign built on top of it. CanonicalRequest::from does the work once: it
 * checks credentials and settings, then fixes path, payload hash, headers, signed-header list and
 * query, in that order, because later parts read earlier ones. The results are kept in the object,
 * with either HeaderValues or QueryParamValues depending on where the signature will travel.
 * text() then only lays out those stored parts, in a plain form for hashing or a redacted form for
 * logs.
 */
#include "klt_sigv4/http_request/canonical_request.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/percent.h"
#include "base/secret.h"
#include "base/url.h"
#include "klt_credential_types/credentials.h"
#include "klt_sigv4/constants.h"
#include "klt_sigv4/http_request/uri_path_normalization.h"
#include "klt_tamber_runtime_api/http/error.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "text.h"

namespace klt_sigv4::http_request::canonical_request {

namespace {

using klt_credential_types::Credentials;
using klt_tamber_runtime_api::http::HttpError;
namespace c = constants;

// Seven days of 86400 seconds each. The bound is inclusive: 604800 is accepted and 604801 is
// refused.
constexpr uint64_t MAX_EXPIRES_SECS = 604800;

CanonicalRequestError bad_value() {
  return CanonicalRequestError::invalid_header_value(HttpError(HttpError::Kind::InvalidHeaderValue));
}

// Leading and trailing spaces and tabs go, as HTTP drops them before the service reads the value;
// inner runs of spaces become one; other white space stays.
std::string normalize_header_value(std::string_view v) {
  // For example, "  a   b " is cut to "a   b" and then collapsed to "a b". A tab between two
  // spaces resets prev_space, so "a \t b" keeps both spaces.
  size_t b = v.find_first_not_of(" \t");
  // A value that is empty or holds only spaces and tabs becomes an empty string; the header itself
  // is still kept.
  if (b == std::string_view::npos) return {};
  size_t e = v.find_last_not_of(" \t");
  v = v.substr(b, e - b + 1);
  std::string out;
  out.reserve(v.size());
  bool prev_space = false;
  for (char ch : v) {
    if (ch == ' ' && prev_space) continue;
    prev_space = ch == ' ';
    out.push_back(ch);
  }
  return out;
}

// Query names and values both pass through here, so sorting and the token redaction in text()
// compare encoded text with encoded text.
std::string encode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  text::percent_encode_into(out, s, false);
  return out;
}

// The match is exact, so callers pass names in lower case. The pointer leads into the vector and
// does not survive a later push_back.
CanonicalHeader* find(std::vector<CanonicalHeader>& headers, std::string_view name) {
  for (auto& h : headers) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// Sets a header to exactly one value, discarding whatever the request carried under that name. The
// loop over the request's headers in from() does the opposite and collects repeated values.
void insert(std::vector<CanonicalHeader>& headers, std::string_view name, std::string value, bool sensitive) {
  if (CanonicalHeader* h = find(headers, name)) {
    h->values.assign(1, std::move(value));
    h->sensitive = sensitive;
    return;
  }
  headers.push_back(CanonicalHeader{std::string(name), {std::move(value)}, sensitive});
}

}  // namespace

void SignedHeaders::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SignedHeaders").field("headers", headers).field("formatted", formatted).finish();
}

void HeaderValues::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("HeaderValues");
  s.field("content_sha256", content_sha256).field("date_time", date_time);
  // Shows whether a token is present without printing it, which is often what is needed when a
  // signature does not match.
  s.field_with("security_token",
               [&](base::Formatter& ff) { ff.write(security_token ? "Some(** redacted **)" : "None"); });
  s.field("signed_headers", signed_headers).finish();
}

void QueryParamValues::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("QueryParamValues");
  s.field("algorithm", algorithm)
      .field("content_sha256", content_sha256)
      .field("credential", credential)
      .field("date_time", date_time)
      .field("expires", expires);
  s.field_with("security_token",
               [&](base::Formatter& ff) { ff.write(security_token ? "Some(** redacted **)" : "None"); });
  s.field("signed_headers", signed_headers).finish();
}

// Nothing in the request is changed; a failed check returns an error before any partial result can
// escape. The time, region and name used here must be the same ones the caller puts in the signing
// scope and key, or the parts of the signature disagree.
base::Result<CanonicalRequest, CanonicalRequestError> CanonicalRequest::from(
    const sign::SignableRequest& req, const v4::SigningParams& params) {
  const SigningSettings& settings = params.settings;
  // data() gives null when the identity does not hold Credentials, so this test has to come before
  // the first use of creds.
  const auto* creds = params.identity.data<Credentials>();
  if (creds == nullptr) return base::err(CanonicalRequestError::unsupported_identity_type());
  // Credentials and the scope come from files, processes and the network: a control byte in them
  // would otherwise split the authorization header or the query.
  if (!text::is_valid_header_value(creds->access_key_id()) || !text::is_valid_header_value(params.region) ||
      !text::is_valid_header_value(params.name) ||
      (creds->session_token() && !text::is_valid_header_value(*creds->session_token()))) {
    return base::err(bad_value());
  }
  const bool in_query = settings.signature_location == SignatureLocation::QueryParams;
  // Must precede the range check below, which dereferences expires_in. With the signature in
  // headers the setting is not looked at.
  if (in_query && !settings.expires_in) {
    return base::err(
        CanonicalRequestError::invalid_uri(base::StringError("a signature in the query needs `expires_in`")));
  }
  // Services refuse a presigned request valid for no whole second or for more than seven days.
  if (in_query && (settings.expires_in->as_secs() < 1 || settings.expires_in->as_secs() > MAX_EXPIRES_SECS)) {
    return base::err(CanonicalRequestError::invalid_uri(
        base::StringError("`expires_in` of a presigned request must be 1 to 604800 seconds (7 days), not " +
                          std::to_string(settings.expires_in->as_secs()))));
  }

  CanonicalRequest cr;
  cr.method_ = req.method();
  const boost::urls::url& uri = req.uri();

  // Path.
  std::string_view raw_path = uri.encoded_path();
  // An empty path is sent as "/", so it is signed as "/", normalised or not.
  std::string path = raw_path.empty() ? std::string("/") : std::string(raw_path);
  // Normalisation works on the path before the second encoding; after it, the escapes in the path
  // would themselves have been escaped.
  if (settings.uri_path_normalization_mode == UriPathNormalizationMode::Enabled) {
    path = uri_path_normalization::normalize_uri_path(path);
  }
  // The path from the URL is already encoded once, so encoding it again turns "/a%20b" into
  // "/a%2520b". In the other mode it is signed with its single encoding.
  if (settings.percent_encoding_mode == PercentEncodingMode::Double) {
    std::string enc;
    enc.reserve(path.size() + 8);
    text::percent_encode_into(enc, path, true);
    path = std::move(enc);
  }
  cr.path_ = std::move(path);

  // Payload hash.
  std::string payload_hash;
  // Only a body held as bytes is hashed here. The other kinds put a fixed marker or the caller's
  // own text where the hash would stand, and that text is signed as it is.
  switch (req.body().kind()) {
    case sign::SignableBody::Kind::Bytes:
      payload_hash = v4::sha256_hex_string(req.body().as_bytes());
      break;
    case sign::SignableBody::Kind::UnsignedPayload:
      payload_hash = c::UNSIGNED_PAYLOAD;
      break;
    case sign::SignableBody::Kind::Precomputed:
      payload_hash = req.body().precomputed_text();
      break;
    case sign::SignableBody::Kind::StreamingUnsignedPayloadTrailer:
      payload_hash = c::STREAMING_UNSIGNED_PAYLOAD_TRAILER;
      break;
  }
  std::string date_time = v4::format_date_time(params.time);

  // Canonical headers.
  std::string token_header = settings.session_token_name_override
                                 ? base::ascii::lowercase(*settings.session_token_name_override)
                                 : std::string(c::X_BLV_SECURITY_TOKEN);
  std::vector<CanonicalHeader>& headers = cr.headers_;
  for (const auto& [name, value] : req.headers()) {
    auto lname = klt_tamber_runtime_api::http::header_name(name);
    if (!lname) return base::err(CanonicalRequestError::invalid_header_name(std::move(lname).error()));
    std::string v = normalize_header_value(value);
    // Bytes from 0x80 up are signed as they are, UTF-8 or not: they are what the runtime sends.
    if (!text::is_valid_header_value(v)) return base::err(bad_value());
    // A repeated header stays one entry with several values in request order: "a: 1" and "a: 2"
    // are later written as "a:1,2". This keeps names unique in the list, which find, insert and
    // text() rely on.
    if (CanonicalHeader* h = find(headers, *lname)) {
      h->values.push_back(std::move(v));
    } else {
      // Worked out before the name is moved into the new entry, since both tests read it. The flag
      // decides whether text() hides the value in its redacted form.
      bool secret = klt_tamber_runtime_api::http::Headers::is_credential(*lname) || *lname == token_header;
      headers.push_back(CanonicalHeader{std::move(*lname), {std::move(v)}, secret});
    }
  }
  // A host header given by the caller wins over the one derived from the URL, so a request with
  // such a header may have a URL without a host.
  if (find(headers, c::HOST) == nullptr) {
    if (!uri.has_authority() || uri.encoded_host().empty()) {
      return base::err(CanonicalRequestError::invalid_uri(base::StringError("the request has no host")));
    }
    // The host as the transport sends it: no user information, no default port.
    headers.push_back(CanonicalHeader{std::string(c::HOST), {base::host_header(uri)}, false});
  }
  // With the signature in headers, the values that signing adds must themselves be signed, so they
  // join the list before the signed names are chosen. For a presigned request they go into the
  // query further down.
  if (!in_query) {
    insert(headers, c::X_BLV_DATE, date_time, false);
    if (auto token = creds->session_token()) insert(headers, token_header, std::string(*token), true);
    if (settings.payload_checksum_kind == PayloadChecksumKind::XBlvSha256) {
      // A precomputed payload text comes from the caller and has not been through the header
      // checks above.
      if (!text::is_valid_header_value(payload_hash)) return base::err(bad_value());
      insert(headers, c::X_BLV_CONTENT_SHA_256, payload_hash, false);
    }
  }

  // Signed headers. Connection-specific ones, and those the "connection" header names, are dropped
  // by proxies and HTTP/2 on the way, so the service could not check them.
  std::vector<std::string> per_connection;
  // A value such as "close, X-Foo" is split at the commas, trimmed and lower-cased into "close"
  // and "x-foo". Empty items are skipped.
  if (const CanonicalHeader* conn = find(headers, "connection")) {
    for (const std::string& v : conn->values) {
      // When the value ends in a comma, "at" equals the size, which substr still accepts; one step
      // further it would throw, so the loop stops there.
      for (size_t at = 0; at <= v.size();) {
        size_t comma = std::min(v.find(',', at), v.size());
        std::string_view token = std::string_view(v).substr(at, comma - at);
        size_t b = token.find_first_not_of(" \t"), e = token.find_last_not_of(" \t");
        if (b != std::string_view::npos)
          per_connection.push_back(base::ascii::lowercase(token.substr(b, e - b + 1)));
        at = comma + 1;
      }
    }
  }
  SignedHeaders signed_headers;
  for (const auto& h : headers) {
    // The host is kept even if the "connection" header names it.
    if (klt_tamber_runtime_api::http::Headers::is_connection_specific(h.name) ||
        (h.name != c::HOST &&
         std::find(per_connection.begin(), per_connection.end(), h.name) != per_connection.end())) {
      continue;
    }
    // The comparison is exact, so an excluded name has an effect only when it is written in lower
    // case.
    if (settings.excluded_headers &&
        std::find(settings.excluded_headers->begin(), settings.excluded_headers->end(), h.name) !=
            settings.excluded_headers->end()) {
      continue;
    }
    // The token header stays in headers_ but is not signed; calculate_signing_headers still
    // returns it to be sent.
    if (settings.session_token_mode == SessionTokenMode::Exclude && h.name == token_header) continue;
    if (in_query && (h.name == c::X_BLV_USER_AGENT || h.name == c::X_BLV_CHECKSUM_MODE)) continue;
    signed_headers.headers.push_back(h.name);
  }
  // The service rebuilds this list in sorted order, so the order of the request's headers must not
  // matter. text() writes the header lines in the same order, which keeps them in step with the
  // formatted list, for example "host;range".
  std::sort(signed_headers.headers.begin(), signed_headers.headers.end());
  for (size_t i = 0; i < signed_headers.headers.size(); ++i) {
    if (i != 0) signed_headers.formatted.push_back(';');
    signed_headers.formatted.append(signed_headers.headers[i]);
  }

  std::optional<std::string_view> security_token;
  // Left empty in Exclude mode, so the token then enters neither the stored values nor the
  // canonical query.
  if (settings.session_token_mode == SessionTokenMode::Include) security_token = creds->session_token();

  // Values, then the canonical query.
  std::vector<std::pair<std::string, std::string>> pairs;
  if (uri.has_query()) {
    // The bytes are kept as they are, UTF-8 or not: the service checks the query it receives, and
    // "%FF" read as U+FFFD would sign another query than the one sent.
    for (const auto& [n, v] : base::form::parse(uri.encoded_query(), base::form::Text::Bytes))
      pairs.emplace_back(encode(n), encode(v));
  }
  if (in_query) {
    QueryParamValues qv;
    qv.algorithm = c::HMAC_256;
    qv.content_sha256 = std::move(payload_hash);
    // The result reads access key, date, region, name and terminator, separated by "/". After the
    // key it must equal SigningScope::to_string, which goes into the string to sign.
    qv.credential.append(creds->access_key_id())
        .append("/")
        .append(v4::format_date(params.time))
        .append("/")
        .append(params.region)
        .append("/")
        .append(params.name)
        .append("/")
        .append(c::SCOPE_TERMINATOR);
    qv.date_time = std::move(date_time);
    qv.expires = std::to_string(settings.expires_in->as_secs());
    qv.security_token = security_token;
    qv.signed_headers = std::move(signed_headers);
    // The signing parameters are part of the signed query, so they are added before the sort. The
    // signature parameter cannot be among them, as it is computed from this text;
    // calculate_signing_params adds it afterwards.
    pairs.emplace_back(encode(c::X_BLV_DATE_PARAM), encode(qv.date_time));
    pairs.emplace_back(encode(c::X_BLV_EXPIRES_PARAM), encode(qv.expires));
    pairs.emplace_back(encode(c::X_BLV_ALGORITHM_PARAM), encode(qv.algorithm));
    pairs.emplace_back(encode(c::X_BLV_CREDENTIAL_PARAM), encode(qv.credential));
    pairs.emplace_back(encode(c::X_BLV_SIGNED_HEADERS_PARAM), encode(qv.signed_headers.formatted));
    if (security_token) {
      // Remembered in encoded form so that text() can find this pair in the finished query and
      // hide its value.
      cr.token_param_ = encode(settings.session_token_name_override.value_or(c::X_BLV_SECURITY_TOKEN_PARAM));
      pairs.emplace_back(cr.token_param_, encode(*security_token));
    }
    cr.values_ = std::move(qv);
  } else {
    cr.values_ = HeaderValues{std::move(payload_hash), std::move(date_time), security_token,
                              std::move(signed_headers)};
  }
  // Sorting happens after encoding and orders by name, then by value: "b=2&a=3&a=1" becomes
  // "a=1&a=3&b=2".
  std::sort(pairs.begin(), pairs.end());
  // Without any pair params_ stays unset, and text() leaves the query line blank.
  if (!pairs.empty()) {
    std::string q;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i != 0) q.push_back('&');
      // The "=" is written even when the value is empty, so a bare name "x" is signed as "x=".
      q.append(pairs[i].first).append("=").append(pairs[i].second);
    }
    cr.params_ = std::move(q);
  }
  return cr;
}

// Both alternatives of values_ have this member, so the caller need not know which one is held.
// The reference points into this object and must not outlive it.
const SignedHeaders& CanonicalRequest::signed_headers() const {
  return std::visit([](const auto& v) -> const SignedHeaders& { return v.signed_headers; }, values_);
}
const std::string& CanonicalRequest::content_sha256() const {
  return std::visit([](const auto& v) -> const std::string& { return v.content_sha256; }, values_);
}
const std::string& CanonicalRequest::date_time() const {
  return std::visit([](const auto& v) -> const std::string& { return v.date_time; }, values_);
}

// Writes method, path, query, header lines, a blank line, the signed names and the payload hash,
// separated by newlines. The signature depends on every byte of the plain form, so a change in
// layout here makes the service compute a different one. The redacted form is for display and must
// not be hashed.
std::string CanonicalRequest::text(bool redact) const {
  std::string out;
  out.reserve(256);
  out.append(method_).push_back('\n');
  out.append(path_).push_back('\n');
  if (params_) {
    // token_param_ is set only when a token went into the query, so other requests copy the query
    // unchanged.
    if (redact && !token_param_.empty()) {
      // Rewrite only the token pair's value.
      std::string_view q = *params_;
      bool first = true;
      while (true) {
        size_t amp = q.find('&');
        std::string_view piece = q.substr(0, amp);
        if (!first) out.push_back('&');
        first = false;
        // The whole name up to "=" is compared, so a parameter whose name merely begins with the
        // token's name is left alone.
        if (piece.substr(0, piece.find('=')) == token_param_) {
          out.append(token_param_).append("=** redacted **");
        } else {
          out.append(piece);
        }
        if (amp == std::string_view::npos) break;
        q = q.substr(amp + 1);
      }
    } else {
      out.append(*params_);
    }
  }
  // Ends the query line, and is written even when there is no query, since the line itself may not
  // be missing.
  out.push_back('\n');
  const SignedHeaders& sh = signed_headers();
  // Follows the sorted signed names rather than headers_, so a header left out of signing never
  // reaches the text, and the lines come out in signed order.
  for (const std::string& name : sh.headers) {
    for (const auto& h : headers_) {
      if (h.name != name) continue;
      out.append(name).push_back(':');
      if (redact && h.sensitive) {
        out.append(base::REDACTED);
      } else {
        for (size_t i = 0; i < h.values.size(); ++i) {
          if (i != 0) out.push_back(',');
          out.append(h.values[i]);
        }
      }
      out.push_back('\n');
      // Names are unique in headers_, so the first match is the only one.
      break;
    }
  }
  // Each header line already ends in a newline; this one adds the blank line that closes the
  // block.
  out.push_back('\n');
  out.append(sh.formatted).push_back('\n');
  out.append(content_sha256());
  return out;
}

std::string CanonicalRequest::to_string() const { return text(false); }
std::string CanonicalRequest::to_redacted_string() const { return text(true); }

// Gives date, region, service and terminator joined by "/". The date is the UTC day, so a
// signature made just after midnight UTC belongs to the new day whatever the local time.
std::string SigningScope::to_string() const {
  std::string out = v4::format_date(time);
  out.append("/").append(region).append("/").append(service).append("/").append(c::SCOPE_TERMINATOR);
  return out;
}

// The same scope without the region.
std::string SigningScope::v4a_display() const {
  std::string out = v4::format_date(time);
  out.append("/").append(service).append("/").append(c::SCOPE_TERMINATOR);
  return out;
}

// Four lines: algorithm, full time, scope and the hash of the canonical request, with no newline
// after the last. The time here and the date in the scope have to come from the same instant.
std::string StringToSign::to_string() const {
  std::string out(algorithm);
  out.push_back('\n');
  out.append(v4::format_date_time(time)).push_back('\n');
  out.append(scope.to_string()).push_back('\n');
  out.append(hashed_creq);
  return out;
}

}  // namespace klt_sigv4::http_request::canonical_request
