/*
 * Signs in-memory requests with the SigV4 signer of klt_runtime::auth and checks what lands on
 * them: the authorization header or query parameters, the payload hash header, log events and
 * error texts. The tests take an identity from creds and a config bag from signing_bag, and pass
 * both to sign, which fixes the clock at NOW so that results repeat. Settings can come from the
 * endpoint document, from separate entries in the bag or from the operation config, and several
 * tests vary where a value is found. The last test hands the signed requests to a second signer,
 * so two implementations must agree on each signature.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "base/log.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_runtime_testing/support.h"
#include "sigv4_signer_testing/run_signer.h"

namespace {

using namespace runtime_test;
using namespace klt_runtime::auth;
using klt_tamber_types::Number;
using klt_tamber_types::document::Document;
using Identity = klt_tamber_runtime_api::client::identity::Identity;

// The last test sends this value to the second signer too, so both sides must use the same
// constant for their signatures to match.
constexpr std::string_view SECRET = "runtime/secret+key";
// The time in seconds at which sign runs; the verifier gets the same number, and expiry times are
// set relative to it.
constexpr int64_t NOW = 1700000000;

// An identity payload that is not credentials, used to reach the signer's wrong-type error.
struct Token {
  static constexpr std::string_view TYPE_PATH = "runtime_test::Token";
  void debug_fmt(base::Formatter& f) const { f.write("Token"); }
};

// Without arguments the identity has neither a session token nor an expiry, so no token header and
// no expiry warning come into play.
Identity creds(std::optional<std::string> token = std::nullopt,
               std::optional<base::SystemTime> expiry = std::nullopt) {
  return klt_credential_types::into_identity(
      klt_credential_types::Credentials("KEYID", std::string(SECRET), std::move(token), expiry, "test"));
}

// The operation config is stored with its region and name empty, so region-a and svc-a can only
// come from the separate SigningRegion and SigningName entries.
ConfigBag signing_bag(SigningOptions options = {}) {
  ConfigBag bag;
  bag.interceptor_state().store_put(
      SigV4OperationSigningConfig{std::nullopt, std::nullopt, std::nullopt, options});
  bag.interceptor_state().store_put(klt_types::region::SigningRegion("region-a"));
  bag.interceptor_state().store_put(klt_types::SigningName("svc-a"));
  return bag;
}

// A missing header gives an empty string, so a later find fails the expectation and does not read
// an empty optional.
std::string auth_header(const Request& r) {
  return std::string(r.headers().get("authorization").value_or(""));
}

// Signs r in place. A null endpoint means that there is no endpoint auth scheme config, and a new
// signer for each call keeps state from passing between requests.
base::Result<void, base::BoxError> sign(Request& r, const Identity& id, const ConfigBag& bag,
                                        const Document* endpoint = nullptr) {
  return sigv4::SigV4Signer().sign_http_request(r, id, endpoint, components(at(NOW)), bag);
}

// Reads the chosen region and name back from the credential scope in the authorization header.
// Request a has values in both the endpoint and the bag and must get region-b and svc-b; b has no
// endpoint and gets those of the bag.
TEST(SigV4Signer, EndpointThenBagThenOperation) {
  Document endpoint(
      Document::Object{{"signingName", Document("svc-b")}, {"signingRegion", Document("region-b")}});
  Identity id = creds();
  ConfigBag bag = signing_bag();
  Request a("GET", "https://h.example.test/");
  ASSERT_TRUE(sign(a, id, bag, &endpoint));
  EXPECT_NE(auth_header(a).find("/region-b/svc-b/klt4_request,"), std::string::npos) << auth_header(a);
  Request b("GET", "https://h.example.test/");
  ASSERT_TRUE(sign(b, id, bag));
  EXPECT_NE(auth_header(b).find("/region-a/svc-a/klt4_request,"), std::string::npos);
  // An endpoint document that lacks the keys is no error: the bag's values are used as if there
  // were no document.
  Document empty(Document::Object{});
  Request c("GET", "https://h.example.test/");
  ASSERT_TRUE(sign(c, id, bag, &empty));
  EXPECT_NE(auth_header(c).find("/region-a/svc-a/"), std::string::npos);

  // This bag has no separate region or name entries, which leaves the operation config as the one
  // source for both.
  ConfigBag op_only;
  op_only.interceptor_state().store_put(SigV4OperationSigningConfig{
      klt_types::region::SigningRegion("region-c"), std::nullopt, klt_types::SigningName("svc-c"), {}});
  Request d("GET", "https://h.example.test/");
  ASSERT_TRUE(sign(d, id, op_only));
  EXPECT_NE(auth_header(d).find("/region-c/svc-c/"), std::string::npos);
}

// Checks the error texts and, through them, the order of the signer's checks, since the first
// problem found is the one reported.
TEST(SigV4Signer, Failures) {
  struct Row {
    Document endpoint;
    const char* display;
  };
  // The second row has a wrong type under both keys and expects the message for signingName, which
  // pins that the name is read before the region.
  const Row rows[] = {
      {Document(Document::Object{{"signingRegion", Document(Number::pos_int(5))}}),
       "unexpected type for `signingRegion` in endpoint auth scheme config"},
      {Document(Document::Object{{"signingName", Document(true)},
                                 {"signingRegion", Document(Number::pos_int(5))}}),
       "unexpected type for `signingName` in endpoint auth scheme config"},
      {Document(Document::Object{{"disableNormalizePath", Document("yes")}}),
       "unexpected type for `disableNormalizePath` in endpoint auth scheme config"},
  };
  Identity id = creds();
  for (const Row& row : rows) {
    Request r("GET", "https://h.example.test/");
    auto res = sign(r, id, signing_bag(), &row.endpoint);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().display(), row.display);
    // A failed call must not leave a signature behind on the request.
    EXPECT_FALSE(r.headers().contains("authorization"));
  }

  // A bearer identity fails before the bag is read: this bag has no signing config at all.
  Request r("GET", "https://h.example.test/");
  auto wrong = sign(r, Identity::new_(Token{}, std::nullopt), ConfigBag());
  ASSERT_FALSE(wrong);
  // rfind with position 0 tests for a prefix, so the part of the message after the backtick is
  // left open.
  EXPECT_EQ(wrong.error().display().rfind(
                "wrong identity type for SigV4/sigV4a. Expected KLT credentials but got `", 0),
            0u);
  EXPECT_EQ(sign(r, id, ConfigBag()).error().display(), "missing operation signing config");
  // Each step supplies just what the last error asked for: an empty config moves the failure on to
  // the region, and adding a region moves it on to the name.
  ConfigBag no_region;
  no_region.interceptor_state().store_put(SigV4OperationSigningConfig{});
  EXPECT_EQ(sign(r, id, no_region).error().display(), "missing signing region");
  no_region.interceptor_state().store_put(klt_types::region::SigningRegion("r"));
  EXPECT_EQ(sign(r, id, no_region).error().display(), "missing signing name");
}

// Follows endpoint options into signer settings. The flags are negative, so disableDoubleEncoding
// true gives Single, while disableNormalizePath false gives Enabled.
TEST(SigV4Signer, EndpointOptions) {
  Document doc(
      Document::Object{{"disableDoubleEncoding", Document(true)}, {"disableNormalizePath", Document(false)}});
  // The result has two layers: the outer one says whether the document was well formed, the inner
  // optional whether it changed anything. Both are checked before the double dereference below.
  auto changed = extract_endpoint_auth_scheme_signing_options(&doc, SigningOptions{});
  ASSERT_TRUE(changed && *changed);
  auto s = settings(SigV4OperationSigningConfig{std::nullopt, std::nullopt, std::nullopt, **changed});
  EXPECT_EQ(s.percent_encoding_mode, klt_sigv4::http_request::PercentEncodingMode::Single);
  EXPECT_EQ(s.uri_path_normalization_mode, klt_sigv4::http_request::UriPathNormalizationMode::Enabled);
  // A document with only unrelated keys succeeds with an empty optional, so the caller keeps the
  // options it had.
  Document none(Document::Object{{"other", Document(1.0 == 1.0)}});
  EXPECT_FALSE(*extract_endpoint_auth_scheme_signing_options(&none, SigningOptions{}));
}

// With the content hash header switched on, the payload choice can be read from the request: a
// streamed body is signed as UNSIGNED-PAYLOAD, with no hash of its chunks.
TEST(SigV4Signer, Payloads) {
  SigningOptions with_hash;
  with_hash.content_sha256_header = true;
  Identity id = creds();
  Request streamed("PUT", "https://h.example.test/", fakes::stream_body({"a", "b"}));
  ASSERT_TRUE(sign(streamed, id, signing_bag(with_hash)));
  EXPECT_EQ(streamed.headers().get("x-blv-content-sha256"), "UNSIGNED-PAYLOAD");

  // The capture must exist before sign runs, and at Trace level, or the override message would be
  // missed.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  ConfigBag bag = signing_bag(with_hash);
  // The override wins over a body that is in memory, and its text reaches the header unchanged;
  // abc123 is not a real hash of the body.
  bag.interceptor_state().store_put(PayloadSignatureChoice::precomputed("abc123"));
  Request r("PUT", "https://h.example.test/", klt_tamber_types::SdkBody::from(std::string("body")));
  ASSERT_TRUE(sign(r, id, bag));
  EXPECT_EQ(r.headers().get("x-blv-content-sha256"), "abc123");
  EXPECT_TRUE(capture.sink().contains("payload signing was overridden, now set to Precomputed(\"abc123\")"));
}

// The link is to last 3600 seconds but the credentials end at NOW + 60, so it would outlive them
// by 3540 seconds. Signing still succeeds and logs one warning.
TEST(SigV4Signer, PresignWarningAndQueryParameters) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  SigningOptions presign;
  presign.signature_type = HttpSignatureType::HttpRequestQueryParams;
  presign.expires_in = base::Duration::from_secs(3600);
  Identity id = creds(std::string("session-token"), at(NOW + 60));
  Request r("GET", "https://h.example.test/p?a=1");
  ASSERT_TRUE(sign(r, id, signing_bag(presign)));
  std::string uri(r.uri().as_string());
  // The request's own a=1 must stay first, with the signing parameters added after it. The slash
  // after KEYID is percent-encoded as %2F because it stands in a query value.
  EXPECT_EQ(
      uri.rfind("https://h.example.test/p?a=1&X-Blv-Algorithm=KLT4-HMAC-SHA256&X-Blv-Credential=KEYID%2F", 0),
      0u)
      << uri;
  EXPECT_NE(uri.find("&X-Blv-Expires=3600&"), std::string::npos);
  EXPECT_NE(uri.find("&X-Blv-Security-Token=session-token"), std::string::npos);
  EXPECT_FALSE(r.headers().contains("authorization"));
  auto events = capture.sink().events();
  // The size is asserted first because the next lines index the list; a count of one also shows
  // that nothing else was logged at this level.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "klt_runtime::auth::sigv4");
  ASSERT_NE(events[0].field("EXPIRATION_WARNING"), nullptr);
}

// What the runtime's signer puts on a request verifies with the independent signer, and the
// session token header is marked sensitive.
TEST(SigV4Signer, RequestsVerifyWithThePythonSigner) {
  nlohmann::json received = nlohmann::json::array();
  struct Row {
    std::string method, uri, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> token;
  };
  // The rows cover a plain request, then a path with a dot segment, an escaped space, an unsorted
  // query and a token with reserved characters, then a port with a repeated header whose names
  // differ in case and whose value has extra spaces.
  const Row rows[] = {
      {"GET", "https://h.example.test/", "", {}, std::nullopt},
      {"POST",
       "https://h.example.test/a/../b%20c/?z=1&a=%7E",
       "{\"k\":1}",
       {{"Content-Type", "application/json"}},
       "tok/en+="},
      {"PUT", "https://h.example.test:8443/x", "data", {{"X-Many", " a  b "}, {"x-many", "c"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    Request r(row.method, row.uri, klt_tamber_types::SdkBody::from(row.body));
    for (const auto& [n, v] : row.headers) r.headers().append(n, v);
    // A leftover signature, as on a request signed before, must be replaced; were the new one
    // appended, the count below would be 2.
    r.headers().insert("authorization", std::string("stale"));
    Identity id = creds(row.token);
    ASSERT_TRUE(sign(r, id, signing_bag()));
    EXPECT_EQ(r.headers().get_all("authorization").size(), 1u);
    if (row.token) {
      EXPECT_NE(base::debug(r.headers()).find("\"x-blv-security-token\": Sensitive"), std::string::npos);
    }
    nlohmann::json headers = nlohmann::json::array();
    // Each value becomes its own name and value pair, so the two X-Many values reach the verifier
    // separately and it has to combine them itself.
    for (const auto& e : r.headers().entries()) {
      for (const auto& v : e.values) headers.push_back({e.name, std::string(v.as_str())});
    }
    // Hex lets any body bytes travel inside a JSON string.
    std::string hex = base::hex::encode(row.body);
    received.push_back({{"method", row.method},
                        {"uri", std::string(r.uri().as_string())},
                        {"headers", headers},
                        {"body_hex", hex},
                        {"secret", SECRET},
                        {"region", "region-a"},
                        {"service", "svc-a"},
                        {"now", NOW}});
  }
  // The verifier returns one entry per request in the same order: null for a match, otherwise a
  // text with the reason.
  nlohmann::json verdicts = sigv4_signer::run(received, true);
  ASSERT_EQ(verdicts.size(), std::size(rows));
  for (size_t i = 0; i < verdicts.size(); ++i)
    EXPECT_TRUE(verdicts[i].is_null()) << rows[i].uri << ": " << verdicts[i];

  // A wrong secret is caught, so the check above means something.
  received[0]["secret"] = "other";
  EXPECT_EQ(sigv4_signer::run(nlohmann::json::array({received[0]}), true)[0], "signature mismatch");
}

}  // namespace
