/*
 * Tests the two layers a page's request passes through. run_custom_protocol checks who is asking,
 * runs the scheme's handler, turns its failure into a 500 and stamps the request number and origin
 * headers; api::handle checks method and content type, decodes a protobuf message, calls the page
 * handler and encodes the reply. The Adapter tests go through the first layer, some with
 * api::handle behind it, while the ApiHandle tests call the second one directly and so see its
 * errors and unstamped headers.
 */
#include <gtest/gtest.h>

#include "base/async/timer.h"
#include "base/log.h"
#include "yeb_desktop/protocol/api.h"
#include "yeb_desktop/protocol/custom_protocol.h"

namespace {

using namespace yeb_desktop;
using protocol::SchemeRequest;
using protocol::SchemeResponse;
using protocol::SchemeResult;

SchemeRequest request(std::string method, protocol::Headers headers, std::string body = {}) {
  return {std::move(method), "api://localhost/", std::move(headers), std::move(body)};
}

// One line per header in the order stored, so a comparison also catches a wrong order, a duplicate
// or a leftover header.
std::string headers_of(const SchemeResponse& r) {
  std::string out;
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\n";
  return out;
}

class Adapter : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
    rt_ = base::Runtime::build().value();
  }
  // The default id is the 7 seen in the expected x-request-id lines.
  SchemeResponse run(protocol::utils::Cors cors, protocol::SchemeHandler handler, SchemeRequest req,
                     uint64_t id = 7) {
    protocol::utils::Registration reg{"api", core::webview::dashboard_id(), std::move(handler),
                                      yeb_os_shim::Context::new_(), cors};
    return base::block_on(*rt_, protocol::utils::run_custom_protocol(reg, std::move(req), id));
  }
  std::shared_ptr<base::Runtime> rt_;
};

// Answers 404 with headers of its own that the adapter must override.
protocol::SchemeHandler not_found = [](SchemeRequest, core::webview::WindowId,
                                       yeb_os_shim::Context) -> base::Task<SchemeResult> {
  SchemeResponse r = protocol::util::res_404().value();
  // The spelling differs from the adapter's x-request-id, so replacing it needs a match that
  // ignores case; the expected headers hold just the one line with 7.
  r.headers.emplace_back("X-Request-Id", "99");
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  co_return r;
};

// A request from a page the scheme does not serve is refused before its handler runs: WebKit sends
// no preflight to our schemes, so withholding the answer alone would still let it take effect.
TEST_F(Adapter, ServesOnlyOurOwnPagesAndRefusesTheRestBeforeTheHandler) {
  // With OwnPages the Origin must be ours and so must the page URL when it is known. Open accepts
  // a missing Origin and does not look at the page URL, but a foreign Origin or the text "null" is
  // still refused.
  struct Case {
    protocol::utils::Cors cors;
    const char* origin;    // nullptr: no Origin header
    const char* page_url;  // the page the asking view shows; nullptr: not known
    const char* expected;  // status and headers; nullptr: refused
  } cases[] = {
      {protocol::utils::Cors::OwnPages, "ycliresource://localhost", nullptr,
       "404 Content-Type: text/plain\nx-request-id: 7\naccess-control-allow-origin: "
       "ycliresource://localhost\n"},
      {protocol::utils::Cors::OwnPages, "ycliresource://localhost", "ycliresource://localhost/settings",
       "404 Content-Type: text/plain\nx-request-id: 7\naccess-control-allow-origin: "
       "ycliresource://localhost\n"},
      // Our page framed by another one.
      {protocol::utils::Cors::OwnPages, "ycliresource://localhost", "http://127.0.0.1:9/", nullptr},
      {protocol::utils::Cors::OwnPages, "elsewhere://localhost", nullptr, nullptr},
      {protocol::utils::Cors::OwnPages, "http://localhost:3433", nullptr, nullptr},
      {protocol::utils::Cors::OwnPages, "null", nullptr, nullptr},
      {protocol::utils::Cors::OwnPages, nullptr, nullptr, nullptr},
      // Images and scripts load without an Origin; a request that names another one is refused.
      {protocol::utils::Cors::Open, nullptr, "http://127.0.0.1:9/",
       "404 Content-Type: text/plain\nx-request-id: 7\naccess-control-allow-origin: *\n"},
      {protocol::utils::Cors::Open, "ycliresource://localhost", nullptr,
       "404 Content-Type: text/plain\nx-request-id: 7\naccess-control-allow-origin: *\n"},
      {protocol::utils::Cors::Open, "elsewhere://localhost", nullptr, nullptr},
      {protocol::utils::Cors::Open, "null", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    protocol::Headers h;
    // A null pointer leaves the header out altogether, which is a different case from an Origin
    // whose value is the text "null".
    if (c.origin) h.emplace_back("Origin", c.origin);
    auto req = request("POST", h);
    if (c.page_url) req.page_url = c.page_url;
    bool ran = false;
    protocol::SchemeHandler handler = [&](SchemeRequest r, core::webview::WindowId w,
                                          yeb_os_shim::Context ctx) {
      ran = true;
      return not_found(std::move(r), std::move(w), std::move(ctx));
    };
    auto r = run(c.cors, handler, std::move(req));
    const std::string label =
        std::string(c.origin ? c.origin : "no origin") + " on " + (c.page_url ? c.page_url : "-");
    // A refusal still gets its request number but no access-control-allow-origin.
    EXPECT_EQ(std::to_string(r.status) + " " + headers_of(r),
              c.expected ? c.expected : "403 Content-Type: text/plain\nx-request-id: 7\n")
        << label;
    // The handler answers 404, so a 403 can come from the adapter alone, and in that case the
    // handler must not have run.
    EXPECT_EQ(ran, r.status != 403) << label;
    if (r.status == 403) {
      EXPECT_EQ(r.body, "page is not trusted") << label;
    }
  }
  // This origin was refused in the table above. The variable holds a URL with a trailing slash
  // while the Origin has none, so the two must be compared as origins, and the variable must be
  // read again after earlier requests.
  setenv("DASHBOARD_URL", "http://localhost:3433/", 1);
  auto dev =
      run(protocol::utils::Cors::OwnPages, not_found, request("POST", {{"origin", "http://localhost:3433"}}));
  EXPECT_EQ(*dev.header("access-control-allow-origin"), "http://localhost:3433");
  unsetenv("DASHBOARD_URL");
}

TEST_F(Adapter, PreflightIsGrantedOnlyToOurOwnPages) {
  protocol::SchemeHandler api = [](SchemeRequest r, core::webview::WindowId w, yeb_os_shim::Context) {
    return protocol::api::handle(std::move(r), std::move(w), handlers::webview::ping_only_handler);
  };
  const protocol::Headers ask = {{"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "content-type"}};
  // Works on a copy of ask, so the second preflight does not also carry the first one's Origin.
  auto with_origin = [&](const char* origin) {
    auto h = ask;
    h.emplace_back("Origin", origin);
    return h;
  };
  auto ours =
      run(protocol::utils::Cors::OwnPages, api, request("OPTIONS", with_origin("ycliresource://localhost")));
  // The 204 and the two allow headers come from api::handle; the adapter appends the number and
  // the origin. The answer says Content-Type although the request asked for content-type, so it is
  // not an echo.
  EXPECT_EQ(ours.status, 204);
  EXPECT_EQ(headers_of(ours),
            "access-control-allow-methods: POST\naccess-control-allow-headers: Content-Type\nx-request-id: "
            "7\naccess-control-allow-origin: ycliresource://localhost\n");
  auto theirs =
      run(protocol::utils::Cors::OwnPages, api, request("OPTIONS", with_origin("elsewhere://localhost")));
  EXPECT_EQ(theirs.status, 403);
  EXPECT_EQ(theirs.body, "page is not trusted");
  EXPECT_EQ(headers_of(theirs), "Content-Type: text/plain\nx-request-id: 7\n");
}

TEST_F(Adapter, FailedHandlerGives500InThePagesPreferredForm) {
  protocol::SchemeHandler failing = [](SchemeRequest, core::webview::WindowId,
                                       yeb_os_shim::Context) -> base::Task<SchemeResult> {
    co_return base::err(protocol::SchemeError{"bad \"thing\"\nhere"});
  };
  // JSON is chosen when Accept is exactly application/json or text/json. A parameter or a list,
  // even one that starts with application/json, gets plain text. The JSON body escapes the quotes
  // and the line break, while the text body keeps them raw.
  struct Case {
    const char* accept;
    const char* type;
    const char* body;
  } cases[] = {
      {"application/json", "application/json", R"({"error":"bad \"thing\"\nhere"})"},
      {"text/json", "application/json", R"({"error":"bad \"thing\"\nhere"})"},
      {"application/json; charset=utf-8", "text/plain", "bad \"thing\"\nhere"},
      {"application/json, text/plain", "text/plain", "bad \"thing\"\nhere"},
      {"*/*", "text/plain", "bad \"thing\"\nhere"},
      {nullptr, "text/plain", "bad \"thing\"\nhere"},
  };
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    protocol::Headers h;
    if (c.accept) h.emplace_back("Accept", c.accept);
    auto r = run(protocol::utils::Cors::Open, failing, request("GET", h));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(*r.header("content-type"), c.type) << (c.accept ? c.accept : "none");
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(capture.sink().contains("Custom protocol failed"));
  }
}

// A handler that throws still gets its page an answer, stamped like any other.
TEST_F(Adapter, ThrowingHandlerGives500) {
  protocol::SchemeHandler throwing = [](SchemeRequest, core::webview::WindowId,
                                        yeb_os_shim::Context) -> base::Task<SchemeResult> {
    throw std::runtime_error("handler blew up");
    // Not reached, but it makes the lambda a coroutine, so the exception arises while the task
    // runs and not in the call that creates it.
    co_return protocol::util::res_404();
  };
  auto r = run(protocol::utils::Cors::Open, throwing, request("GET", {}), 11);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "handler blew up");
  EXPECT_EQ(*r.header("x-request-id"), "11");
  EXPECT_EQ(*r.header("access-control-allow-origin"), "*");
}

TEST_F(Adapter, RequestNumbersCountUpAcrossRegistrations) {
  // Only the differences are checked, because the counter belongs to the process and other code
  // may already have drawn numbers.
  const uint64_t first = protocol::utils::next_request_id();
  EXPECT_EQ(protocol::utils::next_request_id(), first + 1);
  EXPECT_EQ(protocol::utils::next_request_id(), first + 2);
}

class ApiHandle : public Adapter {
 protected:
  // Returns the result unopened, so tests can tell a refusal, which is a response, from a failure,
  // which is an error. The limit is a parameter so that the time-out can be tested quickly.
  SchemeResult handle(SchemeRequest r,
                      handlers::webview::PageRequestHandler d = handlers::webview::ping_only_handler,
                      base::Duration limit = base::Duration::from_secs(60)) {
    return base::block_on(*rt_,
                          protocol::api::handle(std::move(r), core::webview::autocomplete_id(), d, limit));
  }
};

std::string encoded(const ::yeb::ClientOriginatedMessage& m) {
  std::string s;
  m.SerializeToString(&s);
  return s;
}

const protocol::Headers YEB_API = {{"Content-Type", "application/yeb-api"}};

TEST_F(ApiHandle, RefusalsComeBeforeDecoding) {
  // The method is checked first: HEAD without a content type gets 405, not 415. The type must
  // match exactly, with no parameters and no other letter case. In the refusal it is quoted, with
  // the quote mark and the bytes 01 and e9 escaped while the tab stays as it is.
  struct Case {
    const char* method;
    std::optional<std::string> type;
    uint16_t status;
    std::string body;
  } cases[] = {
      {"GET", "application/yeb-api", 405, "Unsupported method: GET"},
      {"HEAD", std::nullopt, 405, "Unsupported method: HEAD"},
      {"POST", std::nullopt, 415, "Missing content type"},
      {"POST", "text/plain", 415, "Unsupported content type: \"text/plain\""},
      {"POST", "application/yeb-api; charset=utf-8", 415,
       "Unsupported content type: \"application/yeb-api; charset=utf-8\""},
      {"POST", "Application/Yeb-Api", 415, "Unsupported content type: \"Application/Yeb-Api\""},
      {"POST", "a\"b\tc\x01\xe9", 415, "Unsupported content type: \"a\\\"b\tc\\x1\\xe9\""},
  };
  for (const auto& c : cases) {
    protocol::Headers h;
    if (c.type) h.emplace_back("content-type", *c.type);
    // The body is not a valid message, so checking it too early would show up as a decoding error.
    auto r = handle(request(c.method, h, "garbage"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_TRUE(r->headers.empty());
  }
}

TEST_F(ApiHandle, RepliesCarryTheRequestIdAndErrorsStayReplies) {
  std::optional<core::webview::WindowId> seen;
  handlers::webview::PageRequestHandler d =
      [&](core::webview::RequestSource source,
          ::yeb::ClientOriginatedMessage m) -> base::Task<::yeb::ServerOriginatedMessage> {
    // Read before source is moved into the next call.
    seen = source.window;
    return handlers::webview::ping_only_handler(std::move(source), std::move(m));
  };
  ::yeb::ClientOriginatedMessage ping;
  ping.set_id(41);
  ping.mutable_ping_request();
  auto ok = handle(request("POST", YEB_API, encoded(ping)), d);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(headers_of(*ok), "Content-Type: application/yeb-api\n");
  ::yeb::ServerOriginatedMessage reply;
  ASSERT_TRUE(reply.ParseFromString(ok->body));
  EXPECT_EQ(reply.id(), 41);
  EXPECT_TRUE(reply.has_ping_response());
  EXPECT_EQ(seen, core::webview::autocomplete_id());

  ::yeb::ClientOriginatedMessage other;
  // The ping-only handler refuses this kind of message. The page still gets a 200 with its own id
  // and the error inside the reply, so it can match the answer to its request.
  other.set_id(42);
  other.mutable_drag_window_request();
  auto refused = handle(request("POST", YEB_API, encoded(other)));
  ASSERT_TRUE(refused);
  // ParseFromString clears the message first, so nothing of the ping reply remains in it.
  ASSERT_TRUE(reply.ParseFromString(refused->body));
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(reply.id(), 42);
  EXPECT_EQ(reply.error(), "unsupported request");
}

TEST_F(ApiHandle, SchemeFailures) {
  // An empty body is a valid protobuf message with no fields, so it gets past decoding and fails
  // on the missing id. The three ff bytes form an unfinished number and fail in decoding itself.
  EXPECT_EQ(handle(request("POST", YEB_API, "")).error().display(), "no message id");
  EXPECT_EQ(handle(request("POST", YEB_API, "\xff\xff\xff")).error().display(), "failed to decode request");
  handlers::webview::PageRequestHandler slow =
      [](core::webview::RequestSource,
         ::yeb::ClientOriginatedMessage) -> base::Task<::yeb::ServerOriginatedMessage> {
    // Far longer than the 20 ms limit passed below, so the "timeout" error can only come from the
    // limit.
    co_await base::sleep(base::Duration::from_secs(30));
    co_return ::yeb::ServerOriginatedMessage{};
  };
  ::yeb::ClientOriginatedMessage ping;
  ping.set_id(1);
  ping.mutable_ping_request();
  EXPECT_EQ(handle(request("POST", YEB_API, encoded(ping)), slow, base::Duration::from_millis(20))
                .error()
                .display(),
            "timeout");
}

}  // namespace
