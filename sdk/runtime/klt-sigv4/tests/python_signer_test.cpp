// Every case signed here and by the independent signer in tests/sigv4-signer must agree on the
// canonical request, the string to sign, the signature and what is added to the request.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "sigv4_signer_testing/run_signer.h"
#include "support.h"

namespace {

using namespace sigv4_test;
using nlohmann::json;
namespace cr = klt_sigv4::http_request::canonical_request;

// One request with all that both signers need to sign it. The defaults make a plain signing with
// no token, so a case sets only the fields it is about.
struct Case {
  std::string name;
  Req req;
  std::string body_kind = "bytes";  // as the other signer names them
  std::string body_text;
  std::optional<std::string> token;
  hr::SigningSettings settings;
  int64_t time = TIME;
  std::string akid = std::string(AKID);
  std::string region = "us-east-1";
  std::string service = "service";
};

// Takes fractional seconds so that a case can show what both signers do with a part of a second.
hr::SigningSettings query_settings(double expires) {
  hr::SigningSettings s;
  s.signature_location = hr::SignatureLocation::QueryParams;
  s.expires_in = base::Duration::try_from_secs_f64(expires);
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // The returned pointer refers to the last element and is valid only until the next add, which
  // may move the vector's storage. Finish changing a case before adding another.
  auto add = [&](std::string name, Req r) {
    Case c;
    c.name = std::move(name);
    c.req = std::move(r);
    out.push_back(std::move(c));
    return &out.back();
  };
  auto get = [](std::string uri, std::vector<std::pair<std::string, std::string>> h = {}) {
    Req r;
    r.uri = std::move(uri);
    r.headers = std::move(h);
    return r;
  };
  // Plain requests, query order and encoding.
  add("plain_get", get("https://example.test/"));
  // Differs from the case above only in the missing slash; an empty path is signed as "/", so both
  // have the same canonical path.
  add("no_path", get("https://example.test"));
  add("query_order_key", get("https://example.test/?Param2=value2&Param1=value1"));
  // With equal names the value decides, compared by byte: "V" is 0x56 and "v" is 0x76, so "Value1"
  // comes before "value2".
  add("query_order_value", get("https://example.test/?Param1=value2&Param1=Value1"));
  add("query_unreserved",
      get("https://example.test/?-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"
          "nopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  add("query_utf8", get("https://example.test/?%E1%88%B4=bar"));
  // Puts the odd query forms side by side: plus and "%20" for a space, a name without "=", an
  // escape of an unreserved character, an empty pair between two "&" and an empty value.
  add("query_plus_and_space", get("https://example.test/?x=a+b&y=c%20d&flag&k=%7e&&z="));
  add("query_reserved", get("https://example.test/?a=%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"));
  // None of these bytes form valid UTF-8: 0xC3 is followed by "(", 0xFF never occurs in it, and
  // 0xE2 0x82 lacks its third byte. They must pass through as bytes, without replacement
  // characters.
  add("query_broken_escapes", get("https://example.test/?utf=%C3%28&lone=%FF%E2%82"));
  // Paths.
  add("path_utf8", get("https://example.test/%E1%88%B4"));
  // Each ".." removes one of the two segments, which leaves "/".
  add("path_dots", get("https://example.test/example1/example2/../.."));
  add("path_dot_slash", get("https://example.test/./"));
  // Empty segments go but the slash at the end stays, so the normalized path is "/example/".
  add("path_slashes", get("https://example.test//example//"));
  add("path_space", get("https://example.test/example%20space/"));
  // The normalizer splits only at a literal slash, so "a%2Fb" is a single segment and its escape
  // must not turn into a separator.
  add("path_escaped_slash", get("https://example.test/a%2Fb/my%20file"));
  {
    // Normalizing drops the escaped segment together with the "..", so the path comes down to
    // "/x".
    Case* c = add("path_single_encoding", get("https://example.test/my%20file/../x"));
    c->settings.percent_encoding_mode = hr::PercentEncodingMode::Single;
  }
  {
    // Switched off, the dot segments and the double slash all have to reach the canonical request
    // as they are.
    Case* c = add("path_not_normalized", get("https://example.test/a/../b//c/."));
    c->settings.uri_path_normalization_mode = hr::UriPathNormalizationMode::Disabled;
  }
  // Headers.
  add("header_duplicates",
      get("https://example.test/", {{"My-Header1", "value2"}, {"My-Header1", "value1"}}));
  add("header_spaces", get("https://example.test/", {{"My-Header1", "  a   b  c "}, {"X-Tab", "a\tb"}}));
  // Sorting works on lower-case names: "Alpha" and "alpha" merge into one line ahead of "m" and
  // "zeta", and the empty value of "M" still gets its line.
  add("header_order",
      get("https://example.test/", {{"zeta", "1"}, {"Alpha", "2"}, {"alpha", "3"}, {"M", ""}}));
  add("header_excluded", get("https://example.test/", {{"User-Agent", "ua"},
                                                       {"Authorization", "stale"},
                                                       {"X-Blvn-Trace-Id", "t"},
                                                       {"Transfer-Encoding", "chunked"}}));
  add("header_host_given", get("https://example.test/", {{"Host", "other.test:9000"}}));
  add("header_date_replaced", get("https://example.test/", {{"X-Blv-Date", "20000101T000000Z"}}));
  add("header_utf8_value", get("https://example.test/", {{"x-name", "caf\xC3\xA9"}}));
  // These values are not UTF-8, so they also exercise the hex form that case_json uses for such
  // headers.
  add("header_lone_high_byte",
      get("https://example.test/", {{"x-name", "caf\xE9"}, {"x-two", "\xFF\xFE a"}}));
  // Hosts and ports.
  add("port_https_443", get("https://example.test:443/"));
  add("port_https_8443", get("https://example.test:8443/"));
  add("port_http_443", get("http://example.test:443/"));
  add("port_http_80", get("http://example.test:80/"));
  add("userinfo", get("https://user@example.test/"));
  // Bodies.
  {
    Req r =
        get("https://example.test/", {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}});
    r.method = "POST";
    Case* c = add("post_form", r);
    c->body_text = "Param1=value1";
  }
  {
    Req r = get("https://example.test/path?x=1");
    r.method = "POST";
    Case* c = add("post_checksum_header", r);
    c->body_text = "{\"a\":1}";
    c->settings.payload_checksum_kind = hr::PayloadChecksumKind::XBlvSha256;
  }
  add("unsigned_payload", get("https://example.test/"))->body_kind = "unsigned";
  add("streaming_payload", get("https://example.test/"))->body_kind = "streaming";
  {
    Case* c = add("precomputed_payload", get("https://example.test/"));
    // The text is used in place of a hash as it stands, both in the checksum header and as the
    // last line of the canonical request.
    c->body_kind = "precomputed";
    c->body_text = "0123abcd";
    c->settings.payload_checksum_kind = hr::PayloadChecksumKind::XBlvSha256;
  }
  // Session tokens.
  add("token_header", get("https://example.test/"))->token = std::string(TOKEN);
  {
    Case* c = add("token_excluded", get("https://example.test/"));
    c->token = std::string(TOKEN);
    c->settings.session_token_mode = hr::SessionTokenMode::Exclude;
  }
  {
    Case* c = add("token_renamed", get("https://example.test/"));
    c->token = std::string(TOKEN);
    c->settings.session_token_name_override = "x-custom-token";
  }
  // Query signing.
  {
    Case* c = add("query_signing",
                  get("https://example.test/p?a=1",
                      {{"x-blv-user-agent", "ua"}, {"X-Blv-Checksum-Mode", "on"}, {"x-blv-date", "kept"}}));
    // The half second cannot be written in the expiry parameter, which holds whole seconds, so
    // both sides must round 900.5 the same way.
    c->settings = query_settings(900.5);
  }
  {
    Case* c = add("query_signing_token", get("https://example.test/"));
    c->settings = query_settings(3600);
    c->token = std::string(TOKEN);
  }
  {
    Case* c = add("query_signing_token_excluded_renamed", get("https://example.test/"));
    c->settings = query_settings(60);
    // Renaming and excluding together: the token leaves the signed query but is still among the
    // added parameters, under its new name.
    c->settings.session_token_mode = hr::SessionTokenMode::Exclude;
    c->settings.session_token_name_override = "X-Other-Token";
    c->token = std::string(TOKEN);
  }
  // Dates, scope.
  add("before_midnight", get("https://example.test/"))->time = 1441065599;
  add("midnight", get("https://example.test/"))->time = 1441065600;
  {
    Case* c = add("other_scope", get("https://example.test/"));
    c->region = "eu-central-9";
    c->service = "code-assist";
  }
  // Refused: control bytes in credentials, header values or names.
  add("akid_newline", get("https://example.test/"))->akid = "KEYID\r\nx-injected: 1";
  add("token_newline", get("https://example.test/"))->token = std::string("tok\nen");
  add("header_line_feed", get("https://example.test/", {{"x-a", "a\nb"}}));
  add("header_bad_name", get("https://example.test/", {{"bad name", "v"}}));
  return out;
}

// Writes a case in the form the other signer reads. Settings with two choices become booleans, and
// a missing token or token name becomes null.
json case_json(const Case& c) {
  // Made an array from the start, since a default json value is null and a case without headers
  // would otherwise send null instead of an empty list.
  json headers = json::array();
  for (const auto& [n, v] : c.req.headers) {
    // JSON text carries only UTF-8; other bytes go as hex.
    if (base::utf8::is_valid(v)) {
      headers.push_back({n, v});
    } else {
      headers.push_back({n, {{"hex", base::hex::encode(v)}}});
    }
  }
  json settings = {
      {"double_encode", c.settings.percent_encoding_mode == hr::PercentEncodingMode::Double},
      {"normalize", c.settings.uri_path_normalization_mode == hr::UriPathNormalizationMode::Enabled},
      {"checksum_header", c.settings.payload_checksum_kind == hr::PayloadChecksumKind::XBlvSha256},
      {"query", c.settings.signature_location == hr::SignatureLocation::QueryParams},
      {"exclude_token", c.settings.session_token_mode == hr::SessionTokenMode::Exclude},
      {"token_name", c.settings.session_token_name_override ? json(*c.settings.session_token_name_override)
                                                            : json(nullptr)},
  };
  // The key is left out altogether when no expiry is set, and fractions such as 900.5 are kept.
  if (c.settings.expires_in) settings["expires_in"] = c.settings.expires_in->as_secs_f64();
  return {{"method", c.req.method},
          {"uri", c.req.uri},
          {"headers", headers},
          {"body", {{"kind", c.body_kind}, {"text", c.body_text}}},
          {"access_key_id", c.akid},
          {"secret", SECRET},
          {"session_token", c.token ? json(*c.token) : json(nullptr)},
          {"region", c.region},
          {"service", c.service},
          {"time", c.time},
          {"settings", settings}};
}

// Any other kind is treated as bytes, so a misspelt body_kind would be signed here as a plain body
// while the other signer still gets the misspelt word.
hr::SignableBody body_of(const Case& c) {
  if (c.body_kind == "unsigned") return hr::SignableBody::unsigned_payload();
  if (c.body_kind == "streaming") return hr::SignableBody::streaming_unsigned_payload_trailer();
  if (c.body_kind == "precomputed") return hr::SignableBody::precomputed(c.body_text);
  return hr::SignableBody::bytes(std::string_view(c.body_text));
}

TEST(PythonSigner, EveryCaseAgrees) {
  std::vector<Case> all = cases();
  json input = json::array();
  for (const Case& c : all) input.push_back(case_json(c));
  // All cases go over in one run and the answers come back in the same order, matched by index;
  // the size check below guards that.
  json expected = sigv4_signer::run(input);
  ASSERT_EQ(expected.size(), all.size());

  for (size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    const json& e = expected[i];
    SCOPED_TRACE(c.name);
    Identity id = identity(c.token, c.akid);
    hr::SigningSettings s = c.settings;
    // Taking the result without a check is fine because all five required fields are set right
    // here.
    auto p = *v4::signing_params::Builder()
                  .identity(id)
                  .region(c.region)
                  .name(c.service)
                  .time(at(c.time))
                  .settings(s)
                  .build();
    Req r = c.req;
    r.body = body_of(c);
    hr::SignableRequest req = signable(r);
    // The canonical request is built on its own as well as inside sign, so that a mismatch shows
    // at the first stage that differs and not just as a wrong signature.
    auto creq = cr::CanonicalRequest::from(req, p);
    auto signed_ = hr::sign::sign(req, p);
    if (e.contains("error")) {
      ASSERT_FALSE(creq.has_value());
      // The bare canonical request error carries the exact reason; sign only shows its outer
      // message, so the reason is compared here.
      EXPECT_EQ(creq.error().display(), e["error"].get<std::string>());
      ASSERT_FALSE(signed_.has_value());
      EXPECT_EQ(signed_.error().display(), "failed to create canonical request");
      continue;
    }
    ASSERT_TRUE(creq.has_value()) << creq.error().display();
    ASSERT_TRUE(signed_.has_value());
    std::string text = creq->to_string();
    // Compared as hex because the text can hold header bytes that are not UTF-8 and could not be
    // put in a JSON string.
    EXPECT_EQ(base::hex::encode(text), e["canonical_request_hex"].get<std::string>());
    std::string hash = v4::sha256_hex_string(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Rebuilt from the hash of the canonical text and the scope, because sign hands back only the
    // signature and the additions to the request.
    cr::StringToSign sts{klt_sigv4::constants::HMAC_256, cr::SigningScope{p.time, p.region, p.name}, p.time,
                         hash};
    EXPECT_EQ(sts.to_string(), e["string_to_sign"].get<std::string>());
    EXPECT_EQ(signed_->signature, e["signature"].get<std::string>());
    // Arrays compare element by element, so the order of the added headers and parameters must
    // agree too, and an empty list must be an array and not null.
    json headers = json::array(), params = json::array();
    for (const auto& h : signed_->instructions.headers) headers.push_back({h.name, h.value});
    for (const auto& q : signed_->instructions.params) params.push_back({q.name, q.value});
    EXPECT_EQ(headers, e["headers"]);
    EXPECT_EQ(params, e["params"]);
  }
}

}  // namespace
