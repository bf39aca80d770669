// The browser sign-ins' building blocks: the proof-key values and query, the query readers, the
// loopback server's request reading, the two callback handlers, the port table and the waiter
// that owns its server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/async/timer.h"
#include "base/percent.h"
#include "base/scoped_fd.h"
#include "loopback_client.h"
#include "yeb_auth/oauth_callback.h"
#include "yeb_auth/pkce.h"

namespace yeb_auth::testing {
namespace {

using oauth_callback::CallbackResult;
using oauth_callback::CodeAndState;

// A SHA-256 digest is 32 bytes, so its challenge is 43 characters: 256 bits at six bits each is
// 42.7, rounded up. A trailing '=' would make 44, so the length check alone catches padding. The
// verifiers are held to the same length and alphabet.
TEST(Pkce, VerifierAndChallengeAreUnpaddedBase64url) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(pkce::generate_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two are drawn so that a generator returning a fixed value fails.
  const auto a = pkce::generate_code_verifier();
  const auto b = pkce::generate_code_verifier();
  EXPECT_NE(a, b);
  for (const auto& v : {a, b, pkce::generate_code_challenge(a)}) {
    EXPECT_EQ(v.size(), 43u) << v;
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << v;
  }
  // The state's alphabet has no '-' or '_', unlike the verifier's. Letters and digits pass through
  // the query encoder tested below unchanged.
  const auto state = pkce::random_state();
  EXPECT_EQ(state.size(), 10u);
  EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
}

TEST(Pkce, QueryEncodesEverythingButLettersAndDigits) {
  // The values sit on the encoder's edges. An empty client id keeps its key, a space becomes %20
  // and not '+', the two bytes of the accented letter are escaped one by one, and '.', '-', '_'
  // and '~' are escaped although RFC 3986 leaves them unreserved. So the challenge x-y_z is sent
  // as x%2Dy%5Fz.
  const pkce::PkceQueryParams q{
      .client_id = "",
      .redirect_uri = "http://127.0.0.1:8008/oauth/callback",
      .scopes = "a:b c:d",
      .state = "\xC3\xA9~",
      .code_challenge = "x-y_z",
      .code_challenge_method = "S256",
  };
  EXPECT_EQ(
      q.as_query_params(),
      "response_type=code&client_id=&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A8008%2Foauth%2Fcallback"
      "&scopes=a%3Ab%20c%3Ad&state=%C3%A9%7E&code_challenge=x%2Dy%5Fz&code_challenge_method=S256");
}

TEST(Query, ThreeWaysOfReadingValues) {
  using base::query::Values;
  struct Case {
    std::string query;
    Values values;
    base::query::Params want;
  };
  // The first three rows read one query in three ways. Only FormDecoded turns '+' into a space,
  // and it does so without touching an escaped plus: a%2Bb+c gives "a+b c", which would be "a b c"
  // if the escapes were undone first.
  const Case cases[] = {
      {"code=a%2Fb&state=x+y", Values::Raw, {{"code", "a%2Fb"}, {"state", "x+y"}}},
      {"code=a%2Fb&state=x+y", Values::Decoded, {{"code", "a/b"}, {"state", "x+y"}}},
      {"code=a%2Fb&state=x+y", Values::FormDecoded, {{"code", "a/b"}, {"state", "x y"}}},
      {"login_hint=a%2Bb+c", Values::FormDecoded, {{"login_hint", "a+b c"}}},
      // Broken UTF-8 empties a decoded value; a lone '%' stays.
      {"e=%FF&d=%zz&p=100%", Values::Decoded, {{"e", ""}, {"d", "%zz"}, {"p", "100%"}}},
      {"e=%FF", Values::Raw, {{"e", "%FF"}}},
      // Pieces without '=' are skipped, the first '=' splits, the last duplicate wins.
      {"&&state&a=b=c&code=1&code=2", Values::Raw, {{"a", "b=c"}, {"code", "2"}}},
      {"", Values::Decoded, {}},
      {"code=", Values::Decoded, {{"code", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(base::query::parse(c.query, c.values), c.want);
  }
}

TEST(LoopbackHead, RequestHeadsAreReadStrictlyAndWithinCaps) {
  // Header names are asked for in lower case though they were sent as Host and X-A, and the blanks
  // around the value b are dropped.
  auto ok =
      loopback::parse_head("GET /oauth/callback?code=1 HTTP/1.1\r\nHost: 127.0.0.1:3128\r\nX-A:  b \r\n\r\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->method, "GET");
  EXPECT_EQ(ok->path(), "/oauth/callback");
  EXPECT_EQ(ok->query(), "code=1");
  EXPECT_EQ(ok->header("host"), "127.0.0.1:3128");
  EXPECT_EQ(ok->header("x-a"), "b");
  // The log form leaves the query, which carries the code, out.
  EXPECT_EQ(base::debug(*ok).find("code=1"), std::string::npos) << base::debug(*ok);
  // Lines may end in a bare LF, and HTTP/1.0 is accepted as well.
  auto bare_lf = loopback::parse_head("GET /?x HTTP/1.0\n\n");
  ASSERT_TRUE(bare_lf);
  EXPECT_EQ(bare_lf->query(), "x");
  // A target without '?' has no query at all, which is not the same as an empty one. The PKCE
  // handler tells "/oauth/callback" and "/oauth/callback?" apart, as the handler test below shows.
  EXPECT_FALSE(loopback::parse_head("GET / HTTP/1.1\r\n\r\n")->query().has_value());

  // The caps are small so that the last two rows exceed them: the first has a request line of 54
  // bytes against 32, the second a head of 83 bytes against 64 with a request line of just 14. The
  // other rows stay within both caps, so each of those fails for its own defect.
  const loopback::Limits small{.max_request_line = 32, .max_head = 64};
  // parse_head takes exactly one complete head. A missing blank line and bytes after the blank
  // line are both errors, as are doubled spaces, control characters and a header without a name.
  const std::string bad[] = {
      "",
      "\r\n",
      "GET / HTTP/1.1\r\n",
      "GET /  HTTP/1.1\r\n\r\n",
      "GET / HTTP/2\r\n\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "GET /\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET / HTTP/1.1\r\n: v\r\n\r\n",
      "GET / HTTP/1.1\r\nA: \x01\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\nextra",
      "GET /" + std::string(40, 'a') + " HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nA: " + std::string(60, 'b') + "\r\n\r\n",
  };
  for (const auto& head : bad) {
    EXPECT_FALSE(loopback::parse_head(head, small)) << head;
  }
}

// What one handler call left behind. The two fields are independent: a page request is answered
// but sends nothing, and a PKCE callback without a query gives neither.
struct Handled {
  std::optional<loopback::Response> response;
  std::optional<CallbackResult> sent;
};

using Service = loopback::Handler (*)(std::string, oauth_callback::CallbackSender);

class Handlers : public Runtime {
 protected:
  // Runs a handler without a socket. It builds the handler around a fresh channel, hands it a
  // parsed request, waits for it to finish and then looks at what the channel holds.
  Handled call(Service service, const std::string& target) {
    auto [tx, rx] = base::mpsc::channel<CallbackResult>(1);
    auto handler =
        service("127.0.0.1:3128", std::make_shared<base::mpsc::Sender<CallbackResult>>(std::move(tx)));
    // The target goes into the request line as it is, so a case can hold raw quotes and angle
    // brackets but no spaces, which parse_head refuses.
    auto req = loopback::parse_head("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:3128\r\n\r\n");
    EXPECT_TRUE(req) << target;
    Handled out;
    out.response = run(handler(std::move(*req)));
    // The handler has finished by now, so a result it sent is already in the channel and try_recv
    // need not wait. An empty channel means that nothing was sent.
    if (auto got = rx.try_recv()) out.sent = std::move(*got);
    return out;
  }
};

// The response must be present, since it is dereferenced unchecked; the test asserts that before
// calling.
std::string location(const Handled& h) {
  for (const auto& [n, v] : h.response->headers) {
    if (n == "Location") return v;
  }
  // An empty text stands for no Location header, which is what the 200 and 404 rows expect.
  return "";
}

// Flattens the three outcomes (nothing, a code with its state, an error) into one text, so the
// table can compare them as strings.
std::string sent_text(const Handled& h) {
  if (!h.sent) return "<nothing>";
  if (const auto* p = std::get_if<CodeAndState>(&*h.sent)) return "code=" + p->code + " state=" + p->state;
  return std::get<error::Error>(*h.sent).display();
}

// Both handlers redirect the browser to the result page and send the outcome to the waiter, for
// errors too. They differ in how they read values: the first decodes a%2Fb to a/b, the PKCE one
// hands it on raw. Neither turns '+' into a space.
TEST_F(Handlers, TheTwoCallbackHandlersDifferWhereTheirFlowsDo) {
  struct Case {
    Service service;
    std::string target;
    uint16_t status;
    std::string location;
    std::string sent;
  };
  const Service oauth = &oauth_callback::callback_service;
  // The variable shares its name with the namespace. A name before :: is looked up among
  // namespaces and types only, so the initialiser still finds the namespace.
  const Service pkce = &pkce::pkce_http_service;
  // The address comes from the host text given to the service, not from the Host header: a later
  // test sends a Host without a port and still gets the port in its Location.
  const std::string index = "http://127.0.0.1:3128/index.html";
  // An error wins over a code and state in the same query. An empty value counts as present, so
  // "state=" and a code emptied by broken UTF-8 are passed on, not reported as missing. A trailing
  // slash on the path is accepted, a different case is not. In the PKCE redirect an existing
  // escape is not escaped again: a%20b stays a%20b and does not become a%2520b.
  const Case cases[] = {
      {oauth, "/oauth/callback?code=a%2Fb&state=s+t", 302, index, "code=a/b state=s+t"},
      {pkce, "/oauth/callback?code=a%2Fb&state=s+t", 302, index, "code=a%2Fb state=s+t"},
      {oauth, "/oauth/callback/?code=1&code=2&state=", 302, index, "code=2 state="},
      {pkce, "/oauth/callback/?code=1&code=2&state=", 302, index, "code=2 state="},
      {oauth, "/oauth/callback?error=access_denied", 302, index + "?error=access_denied",
       "OAuth error: access_denied: "},
      {pkce, "/oauth/callback?error=access_denied", 302, index + "?error=access_denied",
       "OAuth error: error occurred during authorization: \"access_denied\", \"\""},
      {oauth, "/oauth/callback?error=a%20b&error_description=User%20cancelled&code=1&state=2", 302,
       index + "?error=a%20b", "OAuth error: a b: User cancelled"},
      {pkce, "/oauth/callback?error=a%20b&error_description=say%22hi%5C&code=1&state=2", 302,
       index + "?error=a%20b",
       "OAuth error: error occurred during authorization: \"a%20b\", \"say%22hi%5C\""},
      // A raw error value never reaches the Location header unencoded.
      {pkce, "/oauth/callback?error=a\"<b>", 302, index + "?error=a%22%3Cb%3E",
       "OAuth error: error occurred during authorization: \"a\\\"<b>\", \"\""},
      {oauth, "/oauth/callback", 302, index + "?error=missing_parameters",
       "OAuth error: Missing code or state"},
      {oauth, "/oauth/callback?", 302, index + "?error=missing_parameters",
       "OAuth error: Missing code or state"},
      {pkce, "/oauth/callback?", 302, index + "?error=missing%20required%20query%20parameters",
       "OAuth error: missing code and/or state in the query parameters"},
      {oauth, "/oauth/callback?code=%FF&state=s", 302, index, "code= state=s"},
      {oauth, "/index.html?error=x", 200, "", "<nothing>"},
      {pkce, "/index.html", 200, "", "<nothing>"},
      {oauth, "/favicon.ico", 404, "", "<nothing>"},
      {pkce, "/", 404, "", "<nothing>"},
      {oauth, "/OAuth/callback?code=1&state=2", 404, "", "<nothing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.service == oauth ? "oauth " : "pkce ") + c.target);
    auto h = call(c.service, c.target);
    // This has to stop the test, because location() and the checks below dereference the response.
    ASSERT_TRUE(h.response);
    EXPECT_EQ(h.response->status, c.status);
    EXPECT_EQ(location(h), c.location);
    EXPECT_EQ(sent_text(h), c.sent);
    if (c.status == 200) {
      EXPECT_EQ(h.response->body, oauth_callback::RESULT_PAGE);
      EXPECT_EQ(h.response->headers,
                (loopback::Headers{{"Content-Type", "text/html"}, {"Connection", "close"}}));
    }
  }
  // The PKCE listener fails a callback without any query: no answer, nothing sent.
  auto none = call(pkce, "/oauth/callback");
  EXPECT_FALSE(none.response);
  EXPECT_FALSE(none.sent);
}

TEST(ResultPage, CarriesItsTextsAndReadsTheErrorAsPlainText) {
  for (const char* text :
       {"<title>TORVO Authentication</title>", "approved-auth", "denied-auth", "Request approved",
        "Request denied", "\"Torvo CLI\"", " has been given requested permissions",
        "You can close this window and start using ",
        "You can close this window and re-start the authorization flow", "textContent = error"}) {
    EXPECT_NE(oauth_callback::RESULT_PAGE.find(text), std::string::npos) << text;
  }
  // The error text reaches the page through the ?error= part of its address. Set as textContent it
  // stays text, while innerHTML would parse markup in it.
  EXPECT_EQ(oauth_callback::RESULT_PAGE.find("innerHTML"), std::string::npos);
}

class Waiting : public Runtime {
 protected:
  // A port picked by the system keeps these tests independent of whether the fixed table's ports
  // are in use on the machine.
  loopback::Listener bind_any() { return any_port(*rt_); }
};

TEST_F(Waiting, TheCodeArrivesAndTheBrowserGetsItsPage) {
  auto l = bind_any();
  // Read now, because the listener is moved into the wait below.
  const auto port = l.port();
  // Written by the browser thread and read after join(), which orders the two without a lock.
  std::string answers;
  // The redirect and the page over one kept-alive connection, as a browser does; the connection
  // outlives the server's own end.
  std::thread browser([&] {
    auto c = Client::connect_to(port);
    // Both requests go out in one write, so the server must keep the bytes after the first head
    // for the second request.
    c.send(
        "GET /oauth/callback?code=C%2B1&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    answers = c.read_all();
  });
  auto code = run(oauth_callback::wait_for_callback(std::move(l), "S", base::Duration::from_secs(60), 3));
  browser.join();
  ASSERT_TRUE(code) << code.error().display();
  // The query held C%2B1, so the wait uses the handler that decodes values; the PKCE one would
  // have given the raw text.
  EXPECT_EQ(*code, "C+1");
  // The Content-Length of 0 on the redirect matters on a kept-alive connection: it tells the
  // browser where the next answer starts.
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                                  "/index.html\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << answers.substr(0, 200);
  EXPECT_NE(answers.find("TORVO Authentication"), std::string::npos);
  EXPECT_TRUE(port_frees(port));
}

TEST_F(Waiting, EveryEndOfTheWaitFreesThePort) {
  struct Case {
    std::string name;
    std::string target;  // empty: no browser comes
    // How many connections the server takes before it ends. With 0 it ends at once, and with 1 the
    // page request uses up the only one; either way no callback can arrive any more and the wait
    // reports a closed channel.
    std::size_t limit;
    base::Duration timeout;
    std::string error;
  };
  // Far longer than a row needs, so that only the timeout row can end by its clock.
  const auto long_wait = base::Duration::from_secs(60);
  const Case cases[] = {
      {"mismatch", "/oauth/callback?code=C&state=X", 3, long_wait,
       "OAuth state mismatch. Actual: X | Expected: S"},
      {"error", "/oauth/callback?error=access_denied", 3, long_wait, "OAuth error: access_denied: "},
      {"timeout", "", 3, base::Duration::from_millis(100), "Timeout waiting for authentication to complete"},
      {"no connections allowed", "", 0, long_wait, "OAuth error: Callback channel closed"},
      {"only the page", "/index.html", 1, long_wait, "OAuth error: Callback channel closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = bind_any();
    const auto port = l.port();
    std::thread browser([&] {
      if (!c.target.empty()) (void)get(port, c.target);
    });
    auto out = run(oauth_callback::wait_for_callback(std::move(l), "S", c.timeout, c.limit));
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    browser.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), c.error);
    EXPECT_TRUE(port_frees(port));
  }
}

TEST_F(Waiting, ASilentLocalConnectionCannotHoldTheFlow) {
  auto l = bind_any();
  const auto port = l.port();
  // Connects first and says nothing, as a browser's speculative connection or another program may.
  auto silent = Client::connect_to(port);
  std::string answer;
  std::thread browser([&] { answer = get(port, "/oauth/callback?code=C&state=S"); });
  // The silent connection uses one of the three allowed and stays open to the end of the test. A
  // server that handled one connection at a time would wait on it and not reach the browser's.
  auto code = run(oauth_callback::wait_for_callback(std::move(l), "S", base::Duration::from_secs(60), 3));
  browser.join();
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(*code, "C");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 302")) << answer;
}

TEST_F(Waiting, AbandonedWaitsLeaveNoPortTaken) {
  // The page request's own time-out gives up on the wait twenty times in one process.
  for (int i = 0; i < 20; ++i) {
    auto abandoned = run([]() -> base::Task<std::optional<uint16_t>> {
      auto l = co_await oauth_callback::bind_callback_port();
      if (!l) co_return std::nullopt;
      const auto port = l->port();
      // The inner wait would last 600 seconds, so the outer 20 milliseconds end it first. The wait
      // is dropped halfway instead of returning by itself, and the port must come free even so.
      auto waited = co_await base::timeout(
          base::Duration::from_millis(20),
          oauth_callback::wait_for_callback(std::move(*l), "S", base::Duration::from_secs(600), 3));
      EXPECT_FALSE(waited);
      co_return port;
    }());
    // Twenty rounds are twice the table's ten ports. If each round kept one port, the eleventh
    // would find none left and fail here.
    ASSERT_TRUE(abandoned) << "attempt " << i;
    ASSERT_TRUE(port_frees(*abandoned)) << "attempt " << i;
  }
  // And a sign-in after them still finds the table's first free port.
  auto l = run(oauth_callback::bind_callback_port());
  ASSERT_TRUE(l) << l.error().display();
}

TEST_F(Waiting, ThePortTableIsTriedInOrder) {
  // Three ports the system picked, the first one held by someone else.
  std::vector<loopback::Listener> taken;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    // All three listeners are held at the same time, so the system cannot hand out one port twice.
    taken.push_back(bind_any());
    ports.push_back(taken.back().port());
  }
  // Destroys the second and third listeners, which frees their ports; the first port stays held.
  taken.erase(taken.begin() + 1, taken.end());
  // The first port is busy, so the second is taken.
  auto second = run(oauth_callback::bind_first_free(ports, std::nullopt));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port(), ports[1]);
  // Now the first is busy and the second is excluded, which leaves the third.
  auto third = run(oauth_callback::bind_first_free(ports, ports[1]));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->port(), ports[2]);
  // A busy port and an excluded one are passed over alike, and with both gone the list is used up.
  auto none = run(oauth_callback::bind_first_free(std::vector<uint16_t>{ports[0], ports[1]}, ports[1]));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "OAuth error: All callback ports are in use. Please close some applications and try again.");
  EXPECT_EQ(oauth_callback::CALLBACK_PORTS,
            (std::array<uint16_t, 10>{3128, 4649, 6588, 8008, 9091, 49153, 50153, 51153, 52153, 53153}));
}

TEST_F(Waiting, TheServerCapsHeadsAndTimesOutSilentPeers) {
  auto l = bind_any();
  const auto port = l.port();
  // Answers every request it is given, so a "200 OK" in an answer proves that the handler ran.
  auto handler = [](loopback::Request) -> base::Task<std::optional<loopback::Response>> {
    co_return loopback::Response{200, {}, "ok"};
  };
  // The client calls below block the test thread without run(), so the server has to make progress
  // by itself from its construction on. The test opens five connections, within the limit of ten.
  loopback::Server server(
      std::move(l), handler, 10,
      loopback::Limits{
          .max_request_line = 64, .max_head = 256, .header_timeout = base::Duration::from_millis(200)});
  // Two requests on one kept-alive connection, then one that closes it.
  auto kept = Client::connect_to(port);
  kept.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  const auto both = kept.read_all();
  EXPECT_EQ(both,
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // Too long a request line, too big a head, a broken one: no handler runs.
  for (const std::string& head :
       {"GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(300, 'b') + "\r\n\r\n", std::string("BROKEN\r\n\r\n")}) {
    auto c = Client::connect_to(port);
    c.send(head);
    const auto answer = c.read_all();
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << head.substr(0, 20);
  }
  // A peer that says nothing is let go after the head time-out.
  auto silent = Client::connect_to(port);
  // read_all returns once the server closes, here after the 200 millisecond header time-out. The
  // empty text shows that no error answer is sent first.
  EXPECT_EQ(silent.read_all(), "");
}

TEST_F(Waiting, ALocalhostRedirectIsServedOverIpv6Too) {
  // A browser may try [::1] first for "localhost"; the listener takes it on the same port.
  auto l = run([]() -> base::Task<base::Result<loopback::Listener, base::IoError>> {
    // Binding needs the executor it will run on, which is why it happens inside a coroutine. Port
    // 0 lets the system choose.
    co_return loopback::Listener::bind(co_await boost::asio::this_coro::executor, 0, true);
  }());
  ASSERT_TRUE(l);
  // Two sockets mean that both loopback families were bound. A machine without ::1 gets one, and
  // there is nothing to test.
  if (l->socket_count() < 2) GTEST_SKIP() << "no IPv6 loopback here";
  const auto port = l->port();
  std::string answer;
  std::thread browser([&] {
    base::ScopedFd fd(::socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    // Bounds each recv to 30 seconds, so a server that does not answer makes the test fail instead
    // of blocking join() for good.
    timeval tv{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A failed ASSERT in a lambda returns from the lambda only; the test goes on to its join().
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET /oauth/callback?code=C&state=S HTTP/1.1\r\nConnection: close\r\n\r\n";
    ::send(fd.get(), req.data(), req.size(), MSG_NOSIGNAL);
    char buf[1024];
    // Ends on 0, when the server closes, and on -1, for an error or the receive time-out.
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  });
  auto code = run(oauth_callback::wait_for_callback(std::move(*l), "S", base::Duration::from_secs(60), 3));
  browser.join();
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(*code, "C");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 302")) << answer;
}

}  // namespace
}  // namespace yeb_auth::testing
