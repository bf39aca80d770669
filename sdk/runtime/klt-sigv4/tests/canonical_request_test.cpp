/*
 * Pins the canonical request text for paths, queries, headers, session tokens and payloads, and
 * the errors raised when one cannot be built. Most tests fill a Req, turn it into a signable
 * request, build the canonical request with some settings and look at single lines or at the
 * signed header list. The error test also runs the full signer on the same input, to fix how it
 * wraps the inner message.
 */
#include "klt_sigv4/http_request/canonical_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "klt_sigv4/http_request/uri_path_normalization.h"
#include "support.h"

namespace {

using namespace sigv4_test;
namespace cr = klt_sigv4::http_request::canonical_request;

// An empty line in the middle is kept as an empty string, so a request without a query still has
// its query line at index 2.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A failed build is recorded as a test failure and yields "", so callers go on with empty text and
// must check the line count before indexing.
std::string creq_text(const Req& r, hr::SigningSettings s = {}) {
  Identity id = identity();
  auto c = cr::CanonicalRequest::from(signable(r), params(id, s));
  EXPECT_TRUE(c.has_value());
  return c ? c->to_string() : "";
}

TEST(NormalizeUriPath, Table) {
  // Covers both ways through the normalizer: "foo" only gains a slash and returns early, while
  // "/a.b/c" holds a dot, is split into segments and must come out unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},           {"foo", "/foo"},   {"/foo/bar/.", "/foo/bar/"}, {"/foo/../bar", "/bar"},
      {"/../foo", "/foo"}, {"/a//b", "/a/b"}, {"/foo/", "/foo/"},          {"/a.b/c", "/a.b/c"},
      {"/..", "/"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(klt_sigv4::http_request::uri_path_normalization::normalize_uri_path(in), want) << in;
  }
}

TEST(CanonicalRequest, PathAndQueryLines) {
  struct Row {
    const char* uri;
    hr::PercentEncodingMode enc;
    hr::UriPathNormalizationMode norm;
    const char* path;
    const char* query;
  };
  using E = hr::PercentEncodingMode;
  using N = hr::UriPathNormalizationMode;
  // With double encoding the "%" of an escape already in the path is encoded again, so "%20"
  // becomes "%2520"; single encoding leaves "%20". Query pairs are decoded and encoded afresh: "+"
  // counts as a space and gives "%20", "%7e" gives "~", and a bare "flag" gains "=". They sort by
  // name and then value, so "b=2&a=1&a=0" becomes "a=0&a=1&b=2".
  const Row rows[] = {
      {"https://h/my%20file", E::Double, N::Enabled, "/my%2520file", ""},
      {"https://h/my%20file", E::Single, N::Enabled, "/my%20file", ""},
      {"https://h/a/../b", E::Double, N::Disabled, "/a/../b", ""},
      {"https://h/?b=2&a=1&a=0", E::Double, N::Enabled, "/", "a=0&a=1&b=2"},
      {"https://h/?x=a+b", E::Double, N::Enabled, "/", "x=a%20b"},
      {"https://h/?flag", E::Double, N::Enabled, "/", "flag="},
      {"https://h/?k=%7e", E::Double, N::Enabled, "/", "k=~"},
      {"https://h/%E2%82%AC/x", E::Double, N::Enabled, "/%25E2%2582%25AC/x", ""},
      // The bytes as sent, not read as UTF-8.
      {"https://h/?k=%FF%FE&e=%E2%82%AC", E::Double, N::Enabled, "/", "e=%E2%82%AC&k=%FF%FE"},
      // An empty path is sent as "/".
      {"https://h", E::Double, N::Disabled, "/", ""},
      {"//h", E::Double, N::Disabled, "/", ""},
      {"https://h?x=1", E::Single, N::Disabled, "/", "x=1"},
  };
  for (const Row& row : rows) {
    Req r;
    r.uri = row.uri;
    hr::SigningSettings s;
    s.percent_encoding_mode = row.enc;
    s.uri_path_normalization_mode = row.norm;
    auto lines = lines_of(creq_text(r, s));
    // Stops here if the build failed, since the two lines read below would not exist.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], row.path) << row.uri;
    EXPECT_EQ(lines[2], row.query) << row.uri;
  }
}

TEST(CanonicalRequest, HeaderLinesAndHost) {
  struct Row {
    const char* uri;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* line;  // the expected line of the first header's name
  };
  // Values lose blanks at both ends and runs of spaces shrink to one, but a tab between letters
  // stays. Names that differ only in case share one line, with values joined by commas in the
  // order given. Without a Host header the host comes from the URI, minus user info and minus port
  // 443 for https; plain http keeps 443.
  const Row rows[] = {
      {"https://h/", {{"X-A", "  a   b  c "}}, "x-a:a b c"},
      {"https://h/", {{"X-A", "a\tb"}}, "x-a:a\tb"},
      {"https://h/", {{"X-A", " caf\xe9  \xff "}}, "x-a:caf\xe9 \xff"},  // bytes as sent, UTF-8 or not
      {"https://h/", {{"X-A", "\t a\tb \t"}}, "x-a:a\tb"},
      {"https://h/", {{"X-A", "1"}, {"x-a", "2"}}, "x-a:1,2"},
      {"https://h:443/", {{"Host", ""}}, nullptr},
      {"https://h:443/", {}, "host:h"},
      {"https://h:8443/", {}, "host:h:8443"},
      {"http://h:443/", {}, "host:h:443"},
      {"http://h/", {}, "host:h"},
      {"https://user:pw@h:443/", {}, "host:h"},
      {"https://user:pw@h:8443/", {}, "host:h:8443"},
      {"https://h/", {{"Host", "given:1"}}, "host:given:1"},
  };
  for (const Row& row : rows) {
    if (row.line == nullptr) continue;
    Req r;
    r.uri = row.uri;
    r.headers = row.headers;
    auto lines = lines_of(creq_text(r));
    std::string want(row.line);
    // The colon stays in the prefix so that a longer header name starting with the same letters
    // cannot match.
    std::string name = want.substr(0, want.find(':') + 1);
    std::string got;
    for (const auto& l : lines) {
      if (l.rfind(name, 0) == 0) got = l;
    }
    EXPECT_EQ(got, want) << row.uri;
  }
}

TEST(CanonicalRequest, ExcludedAndAddedHeaders) {
  Req r;
  r.headers = {{"Authorization", "x"},
               {"User-Agent", "u"},
               {"X-Blvn-Trace-Id", "t"},
               {"Transfer-Encoding", "chunked"},
               {"X-Blv-Date", "stale"}};
  Identity id = identity();
  auto c = cr::CanonicalRequest::from(signable(r), params(id));
  ASSERT_TRUE(c);
  // The request's own date header is replaced by the signing time in this mode, so the name is
  // signed but "stale" must not appear.
  EXPECT_EQ(c->signed_headers().formatted, "host;x-blv-date");
  EXPECT_EQ(c->to_string().find("stale"), std::string::npos);
  EXPECT_EQ(c->to_string().find("chunked"), std::string::npos);

  // Headers for one connection only, and those the connection header names, are never signed.
  Req hop;
  // The connection header also names Host here, yet host must stay signed; only X-Hop drops out
  // because it is named, and X-Kept shows that other headers are left alone.
  hop.headers = {{"Connection", "keep-alive, X-Hop, Host"},
                 {"Keep-Alive", "5"},
                 {"TE", "trailers"},
                 {"Upgrade", "h2c"},
                 {"Proxy-Connection", "close"},
                 {"X-Hop", "1"},
                 {"X-Kept", "2"}};
  auto h = cr::CanonicalRequest::from(signable(hop), params(id));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->signed_headers().formatted, "host;x-blv-date;x-kept");

  // In the query the request's own date header stays and is signed.
  hr::SigningSettings q;
  q.signature_location = hr::SignatureLocation::QueryParams;
  q.expires_in = base::Duration::from_secs(60);
  // These two headers are left out of the signed list when signing in the query, which the
  // unchanged list below shows.
  r.headers.push_back({"X-Blv-User-Agent", "ua"});
  r.headers.push_back({"X-Blv-Checksum-Mode", "on"});
  auto cq = cr::CanonicalRequest::from(signable(r), params(id, q));
  ASSERT_TRUE(cq);
  EXPECT_EQ(cq->signed_headers().formatted, "host;x-blv-date");
  EXPECT_NE(cq->to_string().find("x-blv-date:stale"), std::string::npos);
}

TEST(CanonicalRequest, SessionTokenModes) {
  Identity id = identity(std::string(TOKEN));
  hr::SigningSettings s;
  // Exclude means the token is not signed but still travels with the request, so it has to be in
  // the header map, marked sensitive, while missing from the signed list.
  s.session_token_mode = hr::SessionTokenMode::Exclude;
  auto c = cr::CanonicalRequest::from(signable(Req{}), params(id, s));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->signed_headers().formatted, "host;x-blv-date");
  bool in_map = false;
  for (const auto& h : c->headers()) in_map |= h.name == "x-blv-security-token" && h.sensitive;
  EXPECT_TRUE(in_map);

  s.signature_location = hr::SignatureLocation::QueryParams;
  s.expires_in = base::Duration::from_secs(60);
  auto q = cr::CanonicalRequest::from(signable(Req{}), params(id, s));
  ASSERT_TRUE(q);
  // The same rule for the query: the canonical parameters must not mention the token.
  EXPECT_EQ(q->params()->find("Security-Token"), std::string::npos);
}

TEST(CanonicalRequest, PrecomputedPayloadStandsVerbatim) {
  Req r;
  // Deliberately not a valid hash, to show that the text is neither checked nor hashed again.
  r.body = hr::SignableBody::precomputed("not-a-hash");
  hr::SigningSettings s;
  s.payload_checksum_kind = hr::PayloadChecksumKind::XBlvSha256;
  std::string text = creq_text(r, s);
  EXPECT_NE(text.find("x-blv-content-sha256:not-a-hash\n"), std::string::npos);
  // The payload hash is the last line and has no newline after it, so everything behind the last
  // newline is that value.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "not-a-hash");
}

TEST(CanonicalRequest, Errors) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string akid;
    std::optional<std::string> token;
    std::string_view region;
    const char* display;
  };
  // Line breaks must be refused wherever the text comes from, be it a header, the access key id,
  // the token or the region, because a raw one would start a new line in the signed text or in a
  // header.
  const Row rows[] = {
      {{{"x-a", "a\nb"}}, std::string(AKID), std::nullopt, "r", "invalid header value"},
      {{{"x-a", "a\x7f"}}, std::string(AKID), std::nullopt, "r", "invalid header value"},
      {{{"bad name", "v"}}, std::string(AKID), std::nullopt, "r", "invalid header name"},
      {{}, "KEY\r\nx-evil: 1", std::nullopt, "r", "invalid header value"},
      {{}, std::string(AKID), std::string("to\nken"), "r", "invalid header value"},
      {{}, std::string(AKID), std::nullopt, "r\n", "invalid header value"},
  };
  for (const Row& row : rows) {
    Req r;
    r.headers = row.headers;
    Identity id = identity(row.token, row.akid);
    auto c = cr::CanonicalRequest::from(signable(r), params(id, {}, TIME, row.region));
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().display(), row.display);
    auto s = hr::sign::sign(signable(r), params(id, {}, TIME, row.region));
    ASSERT_FALSE(s.has_value());
    // A search from position 0 that returns 0 is a prefix test: the outer message comes first in
    // the chain and the cause follows it.
    EXPECT_EQ(base::display_chain(s.error()).rfind(
                  std::string("failed to create canonical request: ") + row.display, 0),
              0u);
  }

  // A raw space makes the URI invalid, and this is already refused when the signable request is
  // made, before any signing parameters exist. The reason sits in the source error, not in the
  // outer message.
  auto bad = hr::SignableRequest::new_("GET", "https://h/a b", {}, hr::SignableBody::unsigned_payload());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "failed to create canonical request");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(bad.error().source()->display(), "the uri was invalid");

  Identity other = Identity::new_(bearer_like(), std::nullopt);
  auto c = cr::CanonicalRequest::from(signable(Req{}), params(other));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), "only KLT credentials are supported for signing");
  // For a wrong kind of identity the signer gives its own message instead of the usual canonical
  // request wrapper, and the two texts differ in their quotes.
  auto s = hr::sign::sign(signable(Req{}), params(other));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(), "only 'KLT credentials' are supported for signing");
}

TEST(SignableBody, DebugRedactsBytesUnlessAsked) {
  auto body = hr::SignableBody::bytes(std::string_view("hello"));
  // The variable belongs to the whole process and is read anew for each debug call, so it is
  // cleared first and again at the end to keep other tests unaffected.
  unsetenv("LOG_SIGNABLE_BODY");
  EXPECT_EQ(base::debug(body),
            "Bytes(\"** REDACTED **. To print 5 bytes of raw data, set environment variable "
            "`LOG_SIGNABLE_BODY=true`\")");
  setenv("LOG_SIGNABLE_BODY", "TRUE", 1);
  EXPECT_EQ(base::debug(body), "Bytes([104, 101, 108, 108, 111])");
  // Only "true", in either case as tested here, opens the raw bytes; "yes" keeps them hidden.
  setenv("LOG_SIGNABLE_BODY", "yes", 1);
  EXPECT_NE(base::debug(body).find("REDACTED"), std::string::npos);
  unsetenv("LOG_SIGNABLE_BODY");
  EXPECT_EQ(base::debug(hr::SignableBody::precomputed("abc")), "Precomputed(\"abc\")");
  EXPECT_EQ(base::debug(hr::SignableBody::unsigned_payload()), "UnsignedPayload");
}

}  // namespace
