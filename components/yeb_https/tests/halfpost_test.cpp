/*
 * Tests the reading of Halfpost cookie files and the client that sends those cookies. The parser
 * tests feed text with a fixed clock and check the resulting cookies or the exact error text. The
 * HOME tests go through the default file location in a temporary folder, and the last test runs a
 * local server to see which cookies go out and which redirects are refused. That test changes the
 * shared jar and the internal host names.
 */
#include "yeb_https/halfpost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "torvo_test_harness/temp_dir.h"
#include "yeb_https_testing/test_server.h"

namespace {

using yeb_https::halfpost::Cookie;
using yeb_https::halfpost::HalfpostCookies;
using yeb_https::halfpost::HalfpostError;

// Passed to the parser as the current time, so that which cookies count as expired does not depend
// on the day the test runs.
constexpr int64_t NOW = 1'700'000'000;

// Joins the fields with tabs and ends the line: {"a", "", "b"} becomes "a\t\tb\n". An empty piece
// therefore makes an empty field, not a missing one.
std::string line(std::initializer_list<std::string_view> pieces) {
  std::string out;
  bool first = true;
  for (auto p : pieces) {
    if (!first) out += '\t';
    out += p;
    first = false;
  }
  return out + "\n";
}

// Five cookie lines go in and four cookies come out: the one with expiry -5 lies before NOW and is
// dropped without an error. Blank lines and comments are skipped, though a line starting with
// "#HttpOnly_" is a cookie.
TEST(HalfpostParse, AcceptedLines) {
  auto r =
      HalfpostCookies::parse("# comment\n\n   \n#short\n" +
                                 line({"#HttpOnly_..corp.example", "TRUE", "/", "TRUE", "0", "sid", "v1"}) +
                                 line({".corp.example", "FALSE", "/app", "FALSE", "+0", "a", ""}) +
                                 line({"corp.example", "FALSE", "/", "FALSE", "-0", "b", "x", "ignored"}) +
                                 line({"corp.example", "FALSE", "/", "FALSE", "-5", "old", "x"}) +
                                 line({"corp.example", "FALSE", "/", "TRUE", "1800000000", "future", "y"}),
                             NOW);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->cookies.size(), 4u);

  // The prefix turns into the HttpOnly flag and both leading dots are removed from the domain.
  // TRUE in the second field yields a Domain attribute, and expiry 0 means a session cookie
  // without Expires.
  const auto& [url0, c0] = r->cookies[0];
  EXPECT_EQ(url0, "https://corp.example/");
  EXPECT_TRUE(c0.http_only);
  EXPECT_TRUE(c0.secure);
  EXPECT_EQ(c0.domain, "corp.example");
  EXPECT_EQ(c0.expires, std::nullopt);
  EXPECT_EQ(c0.set_cookie_text(), "sid=v1; Path=/; Domain=corp.example; Secure; HttpOnly");

  // FALSE in the second field leaves the domain unset, so the cookie belongs to that host alone.
  // The URL is https even though the cookie is not marked secure, and an empty value is allowed.
  const auto& [url1, c1] = r->cookies[1];
  EXPECT_EQ(url1, "https://corp.example/app");
  EXPECT_EQ(c1.domain, std::nullopt);
  EXPECT_EQ(c1.value, "");
  EXPECT_FALSE(c1.http_only);

  // "-0" counts as zero, not as a past time, so the cookie is kept; the eighth field on its line
  // is ignored.
  EXPECT_EQ(r->cookies[2].second.name, "b");
  EXPECT_EQ(r->cookies[3].second.expires, 1800000000);
  EXPECT_EQ(r->cookies[3].second.set_cookie_text(),
            "future=y; Path=/; Expires=Fri, 15 Jan 2027 08:00:00 GMT; Secure");
}

// Flags must match exactly, so "true" and "TRUE " both fail. 253402300800 is a valid number but
// the first second of the year 10000, hence its separate message. The last two cases carry expiry
// -5, which shows that the domain is checked even for a cookie that would be dropped as expired.
TEST(HalfpostParse, EveryFaultEndsTheLoad) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"#HttpOnly_nodomain\n", "cookie domain not set"},
      {line({"d", "true", "/", "TRUE", "0", "n", "v"}),
       "include subdomains field in halfpost cookie not TRUE or FALSE"},
      {line({"d", "TRUE ", "/", "TRUE", "0", "n", "v"}),
       "include subdomains field in halfpost cookie not TRUE or FALSE"},
      {"d\tTRUE\n", "https only not set"},
      {"d\tTRUE\t/\n", "halfpost cookie HTTPS only field not set"},
      {line({"d", "TRUE", "/", "yes", "0", "n", "v"}),
       "HTTPS only field in halfpost cookie not TRUE or FALSE"},
      {"d\tTRUE\t/\tTRUE\n", "expiry was not set"},
      {line({"d", "TRUE", "/", "TRUE", "+", "n", "v"}), "expiry was not a number"},
      {line({"d", "TRUE", "/", "TRUE", "", "n", "v"}), "expiry was not a number"},
      {line({"d", "TRUE", "/", "TRUE", " 5", "n", "v"}), "expiry was not a number"},
      {line({"d", "TRUE", "/", "TRUE", "99999999999999999999", "n", "v"}), "expiry was not a number"},
      {"d\tTRUE\t/\tTRUE\t0\n", "cookie name not set"},
      {"d\tTRUE\t/\tTRUE\t0\tname\n", "cookie value not set"},
      {line({"d", "TRUE", "/", "TRUE", "253402300800", "n", "v"}), "expiry was not a valid Unix timestamp"},
      {line({"..", "FALSE", "/", "FALSE", "-5", "n", "v"}),
       "failed to construct URL for cookie domain: empty host"},
      {line({"#HttpOnly_", "FALSE", "/", "FALSE", "-5", "n", "v"}),
       "failed to construct URL for cookie domain: empty host"},
  };
  for (const auto& c : cases) {
    // A good line first: its cookie must not survive the fault.
    auto r = HalfpostCookies::parse(line({"ok.example", "FALSE", "/", "FALSE", "0", "n", "v"}) + c.text, NOW);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), "parse error (in ~/.halfpost/cookie): " + c.message) << c.text;
  }
}

// The carriage return must not end up in the value, which has to be "v" and not "v\r". The bytes
// C2 A0 are a no-break space in UTF-8, trimmed along with the plain space before the domain.
TEST(HalfpostParse, WindowsLineEndsAndLeadingUnicodeSpace) {
  auto r = HalfpostCookies::parse("# c\r\n\xC2\xA0 d.example\tFALSE\t/\tFALSE\t0\tn\tv\r\n", NOW);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->cookies.size(), 1u);
  EXPECT_EQ(r->cookies[0].second.value, "v");
  EXPECT_EQ(r->cookies[0].first, "https://d.example/");
}

// Points HOME at a fresh temporary folder for each test, so that load_default never reads the real
// cookie file of whoever runs the tests.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after setenv.
    const char* h = std::getenv("HOME");
    home_ = h ? std::optional<std::string>(h) : std::nullopt;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }
  torvo_test_harness::TempDir temp_{"yeb_halfpost"};
  std::filesystem::path dir_;
  std::optional<std::string> home_;
};

// Goes through three states of the file in turn: missing, unreadable as text, and valid. Each load
// has to see the current file, so a result cached from an earlier call would fail the test.
TEST_F(HomeTest, LoadDefaultReadsTheFileUnderHome) {
  auto none = HalfpostCookies::load_default();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no Halfpost cookie found: run `hpinit -s` to refresh the cookie");

  std::filesystem::create_directories(dir_ / ".halfpost");
  // These bytes are not valid UTF-8. The stream is a temporary, so it is flushed and closed at the
  // end of the statement, before the load.
  std::ofstream(dir_ / ".halfpost/cookie") << "\xFF\xFE";
  auto bad = HalfpostCookies::load_default();
  ASSERT_FALSE(bad);
  // A search from position 0 that must return 0 is a prefix check; the detail after the colon is
  // left open.
  EXPECT_EQ(bad.error().display().rfind("failed to read the Halfpost cookie (at ~/.halfpost/cookie): ", 0),
            0u);

  // Opening the stream again truncates the file, so none of the bad bytes remain.
  std::ofstream(dir_ / ".halfpost/cookie") << line({"corp.example", "TRUE", "/", "TRUE", "0", "sid", "v"});
  auto ok = HalfpostCookies::load_default();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->cookies.size(), 1u);
}

TEST(HalfpostClient, JarCookiesGoOutAndRedirectsStayOnInternalHosts) {
  TestServer server([](const TestRequest& r) {
    if (r.path == "/echo") return ok_response("cookie=" + r.header("Cookie"));
    // Nothing needs to listen on port 1: were the redirect followed, the request would fail
    // instead of returning the 302 expected below.
    if (r.path == "/to-ip") return redirect_response("http://127.0.0.1:1/elsewhere");
    if (r.path.starts_with("/to-internal")) {
      return redirect_response("http://localhost:" + r.header("Host").substr(r.header("Host").find(':') + 1) +
                               "/echo");
    }
    return ok_response("other");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto& jar = yeb_https::halfpost::jar();
  // The cookie is added through the reference to the shared jar before the client is fetched; the
  // echo below proves that the client reads from that same jar.
  jar.add_cookie_str("sso=tok; Path=/", base + "/");
  EXPECT_EQ(jar.cookie_header(base + "/echo"), "sso=tok");

  auto client = yeb_https::halfpost::client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->get(base + "/echo")->body, "cookie=sso=tok");

  // An address given as an IP is never followed: the caller sees the redirect itself.
  auto ip = client->get(base + "/to-ip");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->status, 302u);

  // Not an internal host yet: not followed; an internal host over plain http is not followed either,
  // since the sign-on cookies would travel in clear (https redirects are covered with TLS fakes).
  EXPECT_EQ(client->get(base + "/to-internal")->status, 302u);
  // Called after the client was created, yet meant to apply to it: the same client is used for the
  // next request.
  yeb_https::halfpost::set_internal_hosts("localhost", "signer.invalid");
  auto refused = client->get(base + "/to-internal");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 302u);
  // Clears the host names again, since they are kept outside this test and would carry over to
  // later ones.
  yeb_https::halfpost::set_internal_hosts("", "");
}

}  // namespace
