/*
 * Checks what signing adds to a request, and that the secrets used for it stay out of logs and
 * debug text. The tests sign a request through the public entry point and compare names, order,
 * values and sensitivity marks of the returned header or query additions. Others call the key
 * derivation, the date formatting and the parameter builder directly.
 */
#include "klt_sigv4/http_request/sign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "base/log.h"
#include "support.h"

namespace {

using namespace sigv4_test;

std::vector<std::string> header_names(const hr::SigningInstructions& i) {
  std::vector<std::string> out;
  for (const auto& h : i.headers) out.emplace_back(h.name);
  return out;
}

TEST(Sign, HeaderInstructions) {
  struct Row {
    std::optional<std::string> token;
    hr::PayloadChecksumKind checksum;
    std::vector<std::string> names;
    std::string signed_headers;
  };
  using K = hr::PayloadChecksumKind;
  // The added headers come in a fixed order, with the date and authorization first, then the
  // checksum and the token if present. The signed list inside the authorization value is sorted by
  // name instead, so the two orders differ.
  const Row rows[] = {
      {std::string(TOKEN),
       K::NoHeader,
       {"x-blv-date", "authorization", "x-blv-security-token"},
       "host;x-blv-date;x-blv-security-token"},
      {std::string(TOKEN),
       K::XBlvSha256,
       {"x-blv-date", "authorization", "x-blv-content-sha256", "x-blv-security-token"},
       "host;x-blv-content-sha256;x-blv-date;x-blv-security-token"},
      {std::nullopt, K::NoHeader, {"x-blv-date", "authorization"}, "host;x-blv-date"},
  };
  for (const Row& row : rows) {
    Identity id = identity(row.token);
    hr::SigningSettings s;
    s.payload_checksum_kind = row.checksum;
    auto out = hr::sign::sign(signable(Req{}), params(id, s));
    ASSERT_TRUE(out);
    EXPECT_EQ(header_names(out->instructions), row.names);
    EXPECT_TRUE(out->instructions.params.empty());
    // Only the token may be marked sensitive, and it has to be.
    for (const auto& h : out->instructions.headers) EXPECT_EQ(h.sensitive, h.name == "x-blv-security-token");
    // Indexes 0 and 1 rely on the name order checked above.
    EXPECT_EQ(out->instructions.headers[0].value, "20150830T123600Z");
    EXPECT_EQ(
        out->instructions.headers[1].value,
        "KLT4-HMAC-SHA256 Credential=KEYIDSAMPLE01/20150830/us-east-1/service/klt4_request, SignedHeaders=" +
            row.signed_headers + ", Signature=" + out->signature);
    // An HMAC-SHA256 is 32 bytes, so 64 hex digits.
    EXPECT_EQ(out->signature.size(), 64u);
  }
}

TEST(Sign, ExcludedTokenIsSentButNotSigned) {
  Identity id = identity(std::string(TOKEN));
  hr::SigningSettings s;
  s.session_token_mode = hr::SessionTokenMode::Exclude;
  s.session_token_name_override = "x-other-token";
  auto out = hr::sign::sign(signable(Req{}), params(id, s));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->instructions.headers.size(), 3u);
  EXPECT_EQ(out->instructions.headers[2].name, "x-other-token");
  EXPECT_EQ(out->instructions.headers[2].value, TOKEN);
  // The comma after x-blv-date closes the list, so a token name signed by mistake would break the
  // match.
  EXPECT_NE(out->instructions.headers[1].value.find("SignedHeaders=host;x-blv-date,"), std::string::npos);
}

TEST(Sign, QueryInstructions) {
  for (bool with_token : {false, true}) {
    Identity id = identity(with_token ? std::optional<std::string>(TOKEN) : std::nullopt);
    hr::SigningSettings s;
    s.signature_location = hr::SignatureLocation::QueryParams;
    s.expires_in = base::Duration::try_from_secs_f64(900.5);
    s.session_token_name_override = "X-Renamed";
    auto out = hr::sign::sign(signable(Req{}), params(id, s));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->instructions.headers.empty());
    std::vector<std::string> names;
    for (const auto& p : out->instructions.params) names.emplace_back(p.name);
    // The token comes after the signature, and the override is used with its letter case
    // unchanged.
    std::vector<std::string> want = {"X-Blv-Algorithm", "X-Blv-Credential",    "X-Blv-Date",
                                     "X-Blv-Expires",   "X-Blv-SignedHeaders", "X-Blv-Signature"};
    if (with_token) want.push_back("X-Renamed");
    EXPECT_EQ(names, want);
    // The expiry was set to 900.5 seconds; the parameter holds whole seconds and the fraction is
    // cut off.
    EXPECT_EQ(out->instructions.params[3].value, "900");
    EXPECT_EQ(out->instructions.params[1].value, "KEYIDSAMPLE01/20150830/us-east-1/service/klt4_request");
  }
}

TEST(SigningKey, DependsOnUtcDateRegionAndService) {
  auto key = [](int64_t t, std::string_view region = "r", std::string_view svc = "s") {
    return v4::generate_signing_key(SECRET, at(t), region, svc);
  };
  const int64_t last_second = 1441065599;  // 2015-08-31T23:59:59Z
  // 86399 seconds earlier is 00:00:00 on the same UTC day, so the first and last second share a
  // key, while one second later a new date gives a new one.
  EXPECT_EQ(key(last_second), key(last_second - 86399));
  EXPECT_NE(key(last_second), key(last_second + 1));
  EXPECT_NE(key(TIME), key(TIME, "r2"));
  EXPECT_NE(key(TIME), key(TIME, "r", "s2"));
  EXPECT_EQ(v4::format_date_time(at(last_second)), "20150831T235959Z");
  EXPECT_EQ(v4::format_date(at(last_second + 1)), "20150901");
}

// With several fields missing, only the first in the builder's order is named, so an empty builder
// complains about the identity alone.
TEST(SigningParams, BuilderNamesTheFirstMissingField) {
  Identity id = identity();
  EXPECT_EQ(v4::signing_params::Builder().build().error().reason, "identity is required");
  EXPECT_EQ(v4::signing_params::Builder().identity(id).build().error().reason, "region is required");
  EXPECT_EQ(
      v4::signing_params::Builder().identity(id).region("r").name("n").time(at(0)).build().error().reason,
      "settings are required");
}

// A default that changes alters what gets signed for callers who set nothing, so the whole set is
// pinned through its debug text.
TEST(SigningSettings, Defaults) {
  hr::SigningSettings s;
  EXPECT_EQ(
      base::debug(s),
      "SigningSettings { percent_encoding_mode: Double, payload_checksum_kind: NoHeader, signature_location: "
      "Headers, expires_in: None, excluded_headers: Some([\"authorization\", \"user-agent\", "
      "\"x-blvn-trace-id\", \"transfer-encoding\"]), uri_path_normalization_mode: Enabled, "
      "session_token_mode: Include, session_token_name_override: None }");
}

// Nothing that could sign a request shows in trace output or Debug text.
TEST(Sign, NoSecretInLogsOrDebug) {
  // Has to be in place before the first signing so that each log line from trace level up is
  // caught.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  for (auto loc : {hr::SignatureLocation::Headers, hr::SignatureLocation::QueryParams}) {
    Identity id = identity(std::string(TOKEN));
    hr::SigningSettings s;
    s.signature_location = loc;
    s.expires_in = base::Duration::from_secs(60);
    Req r;
    // The request brings its own token and authorization values, because logging the incoming
    // headers would leak them just like the fresh ones.
    r.headers = {{"x-blv-security-token", "old-token-value"}, {"Authorization", "old-auth-value"}};
    auto p = params(id, s);
    auto out = hr::sign::sign(signable(r), p);
    ASSERT_TRUE(out);
    auto key = v4::generate_signing_key(SECRET, p.time, p.region, p.name);
    // The derived key is searched for in hex, since it can sign requests for its day, region and
    // service without the secret.
    std::string key_hex = base::hex::encode(key);
    std::string all = base::debug(p) + base::debug(out->instructions);
    for (const auto& l : capture.sink().lines()) all += l + "\n";
    // Shows that the collected text really covers the signing; with nothing captured, the searches
    // below would pass without proving anything.
    EXPECT_NE(all.find("signing request"), std::string::npos);
    for (std::string_view secret : {SECRET, TOKEN, std::string_view("old-token-value"),
                                    std::string_view("old-auth-value"), std::string_view(key_hex)}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    // The escaped form of the token in the query would leak just as well.
    EXPECT_EQ(all.find("Zm9vYmFy"), std::string::npos);
  }
}

}  // namespace
