/*
 * Tests URL parsing, the text of the Host header and path replacement. base::Url keeps the text as
 * written and serves its parts through accessors, while the whole-host parsers return a Boost.URL
 * object for other grammars. Both routes are given host names that begin like an IPv4 address, to
 * show that the name is not cut after the fourth number. host_header works on a Boost.URL view and
 * does not need a base::Url.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace {

// Scheme and host come back in lower case, but the path keeps its percent escapes undecoded. The
// query and fragment come without their ? and # marks.
TEST(Url, ParsesAbsoluteUrlsAndRefusesTheRest) {
  auto u = base::Url::parse("HTTP://App.LocalHost:3000/a%20b?x=1#top");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme(), "http");
  EXPECT_EQ(u->host(), "app.localhost");
  EXPECT_EQ(u->port(), 3000);
  EXPECT_EQ(u->path(), "/a%20b");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "top");
  EXPECT_EQ(u->text(), "HTTP://App.LocalHost:3000/a%20b?x=1#top");  // the text stays as written

  auto bare = base::Url::parse("about:blank");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->has_host());
  // An absent port or query is nullopt, which keeps it distinct from one that is present but
  // empty.
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);

  // "/relative/path" would do as a reference, but parse requires a scheme. A space is not allowed
  // in a host.
  for (const char* bad : {"not a url", "/relative/path", "http://exa mple/", ""}) {
    EXPECT_FALSE(base::Url::parse(bad).has_value()) << bad;
  }
}

TEST(Url, AHostNameThatBeginsWithADottedQuadStaysWhole) {
  struct Case {
    const char* text;
    const char* host;
    std::optional<uint16_t> port;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1.release.example/x?q#f", "127.0.0.1.release.example", std::nullopt, "/x"},
      {"https://u:p@10.0.0.1.example.test:8443/a/b", "10.0.0.1.example.test", 8443, "/a/b"},
      {"http://127.0.0.1.example", "127.0.0.1.example", std::nullopt, ""},
      {"http://127.0.0.1:8080/x", "127.0.0.1", 8080, "/x"},
      {"http://127.0.0.1", "127.0.0.1", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = base::Url::parse(c.text);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->path(), c.path);
  }
}

// The other grammars keep such a host whole too; an authority alone holds nothing else.
TEST(Url, EveryGrammarKeepsADottedQuadHostWhole) {
  using Parse = boost::system::result<boost::urls::url> (*)(std::string_view);
  struct Case {
    Parse parse;
    const char* text;
    const char* host;
    const char* path;
  };
  // The same kind of host goes through each parser by function pointer. A reference may lack an
  // authority, so "/only/a/path" gives an empty host, and an authority has no path, so those cases
  // expect "".
  const Case cases[] = {
      {base::parse_absolute_uri_whole_host, "https://127.0.0.1.release.example:8443/x?q",
       "127.0.0.1.release.example", "/x"},
      {base::parse_absolute_uri_whole_host, "https://127.0.0.1/x", "127.0.0.1", "/x"},
      {base::parse_absolute_uri_whole_host, "https://10.0.0.1.x.example/", "10.0.0.1.x.example", "/"},
      {base::parse_uri_reference_whole_host, "//127.0.0.1.x.example/p", "127.0.0.1.x.example", "/p"},
      {base::parse_uri_reference_whole_host, "https://127.0.0.1.x.example", "127.0.0.1.x.example", ""},
      {base::parse_uri_reference_whole_host, "/only/a/path", "", "/only/a/path"},
      {base::parse_authority_whole_host, "127.0.0.1.release.example:443", "127.0.0.1.release.example", ""},
      {base::parse_authority_whole_host, "u@10.1.2.3.example", "10.1.2.3.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = c.parse(c.text);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->encoded_host(), c.host);
    EXPECT_EQ(u->encoded_path(), c.path);
  }
  // An authority ends where a path or query would begin, so the parser refuses the text instead of
  // ignoring the rest.
  for (const char* bad : {"host.example/path", "host.example?q", "exa mple"}) {
    EXPECT_FALSE(base::parse_authority_whole_host(bad).has_value()) << bad;
  }
}

// The default port depends on the scheme: 443 is dropped for https but kept for http. The scheme
// matches in either case, and an IPv6 address keeps its brackets, without which its colons would
// run into the port.
TEST(Url, HostHeaderDropsUserInformationAndTheDefaultPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.test:80/a", "example.test"},
      {"https://example.test:443/a", "example.test"},
      {"HTTPS://example.test:443/", "example.test"},
      {"https://example.test:8443/", "example.test:8443"},
      {"http://example.test:443/", "example.test:443"},
      {"https://example.test:0443/", "example.test:0443"},  // the port as written
      {"https://user:pw@example.test/", "example.test"},
      {"http://user@example.test:8080/", "example.test:8080"},
      {"http://[::1]:80/", "[::1]"},
      {"http://[::1]:81/", "[::1]:81"},
      {"https://example.test/", "example.test"},
  };
  for (const auto& [uri, want] : cases) {
    EXPECT_EQ(base::host_header(boost::urls::url_view(uri)), want) << uri;
  }
}

// Query and fragment survive the change. A missing leading slash is added, so "x" becomes "/x" and
// an empty path becomes "/". The escape %20 passes through unchanged, while the percent sign in
// %zz starts no valid escape and is itself written as %25.
TEST(Url, WithPathReplacesOnlyThePath) {
  const struct {
    const char* url;
    const char* path;
    const char* out;
  } cases[] = {
      {"ycliresource://localhost", "/settings", "ycliresource://localhost/settings"},
      {"http://localhost:3000/app?dev=1#top", "/help/a%20b", "http://localhost:3000/help/a%20b?dev=1#top"},
      {"http://localhost:3000?dev=1", "x", "http://localhost:3000/x?dev=1"},
      {"http://localhost:3000/app", "", "http://localhost:3000/"},
      {"http://localhost/", "/a%zz", "http://localhost/a%25zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Url::parse(c.url)->with_path(c.path).text(), c.out) << c.url << " " << c.path;
  }
}

}  // namespace
