// The sign-in flows driven from the project's dashboard page in the application's own window
// manager: both roads reach the real dispatcher and its sign-in handlers, which talk to fakes of
// the sign-in services.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/webview_wait.h"
#include "yeb_desktop/startup/app.h"
#include "yeb_desktop_api_testing/fakes.h"

namespace {

using namespace yeb_desktop;
using torvo_test_harness::gui::eval;
using torvo_test_harness::gui::spin_until;
namespace fakes = yeb_desktop_api::testing;
namespace svc = yeb_desktop_api::services;

// Drives one application, shared by the suite, from its dashboard page. SetUpTestSuite builds the
// app around a fake sign-in and a fake opener, and SetUp waits until the page and its test helpers
// are loaded. A test then sets the fake's next outcome, sends requests through run() and compares
// the reply's fields as text. The fakes and the page's window variables outlive each test, so a
// test sets the outcomes it depends on.
class SignInPage : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Without a display app_ stays null: SetUp skips each test, and the teardown has to cope with
    // null pointers.
    if (!torvo_test_harness::gui::init_display()) return;
    const auto home = torvo_test_harness::process_sandbox()->home();
    std::filesystem::create_directories(home / ".torvo" / "settings");
    std::ofstream(home / ".torvo" / "settings" / "cli.json") << "{}";
    // Cleared before the app is created, so that an inherited address cannot replace the project's
    // own page.
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
    runtime_ = new std::shared_ptr<base::Runtime>(base::Runtime::build().value());
    sign_in_ = new std::shared_ptr<fakes::FakeSignIn>(std::make_shared<fakes::FakeSignIn>());
    startup::AppOptions options;
    options.windows.resources_dir = std::filesystem::path(TORVO_SOURCE_DIR) / "resources";
    options.windows.data_dir = home / "data";
    // The app and the tests hold the same object, so an outcome set through sign_in() is what the
    // handlers get next.
    options.page_services.sign_in = *sign_in_;
    options.page_services.telemetry = std::make_shared<fakes::FakeTelemetry>();
    opener_ = new std::shared_ptr<fakes::OkOpener>(std::make_shared<fakes::OkOpener>());
    options.page_services.opener = *opener_;
    app_ =
        startup::App::create(*runtime_, core::services::Services::stand_ins(), std::move(options)).release();
  }
  static void TearDownTestSuite() {
    // The app goes first, while the runtime it was created with is still running; only then is the
    // runtime shut down.
    delete app_;
    app_ = nullptr;
    if (runtime_) (*runtime_)->shutdown();
    delete runtime_;
    delete sign_in_;
    delete opener_;
  }

 protected:
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no display";
    view_ = app_->windows().window(core::webview::dashboard_id())->webview();
    // Three answers joined into one string: "object" for the helpers, "complete" for the document
    // and "object" for the constants.
    ASSERT_TRUE(spin_until([&] {
      return eval(view_, "typeof window.yebTest + document.readyState + typeof window.yeb.constants") ==
             "objectcompleteobject";
    }));
  }

  // Runs the async body `js` in the page (with T = window.yebTest) and returns what it resolved to.
  std::string run(const std::string& js) {
    // Results stay in the page under their name, so a reused name would return an earlier body's
    // result at once.
    const std::string name = "r" + std::to_string(++runs_);
    eval(view_, "window.yebTest.run('" + name + "', async () => { const T = window.yebTest; " + js + " })");
    std::string out;
    EXPECT_TRUE(spin_until(
        [&] {
          // A result not yet there reads as "undefined", so `js` must return something else or the
          // wait runs its full 60 seconds and fails.
          out = eval(view_, "String(window.yebTest.results['" + name + "'])");
          return out != "undefined";
        },
        std::chrono::seconds(60)))
        << js;
    return out;
  }

  fakes::FakeSignIn& sign_in() { return **sign_in_; }

  static inline startup::App* app_ = nullptr;
  static inline std::shared_ptr<base::Runtime>* runtime_ = nullptr;
  static inline std::shared_ptr<fakes::FakeSignIn>* sign_in_ = nullptr;
  static inline std::shared_ptr<fakes::OkOpener>* opener_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Names stay unique across the tests, which share the page.
  static inline int runs_ = 0;
};

// The page's view of a reply: its one submessage's fields as "<field>=<text or number>".
constexpr const char* SUB = R"(
  const sub = (m, f) => {
    if (!m) return 'no answer';
    if (m.error !== null) return 'error ' + m.error;
    const inner = T.fieldsOf(m.raw[f][0]);
    return Object.keys(inner).map(k => k + '=' + (Array.isArray(inner[k][0]) ? T.text(inner[k][0]) : inner[k][0])).join(' ');
  };)";

TEST_F(SignInPage, StatusAndTheDeviceCodeFlow) {
  // An empty string means the reply came with submessage 116 and no fields in it; a missing reply
  // or an error would give text.
  EXPECT_EQ(run(std::string(SUB) + "return sub(await T.send(T.request(1, 141, []), 1), 116);"), "");
  sign_in().device = fakes::started_flow();
  sign_in().poll.kind = svc::PollOutcome::Kind::Pending;
  // Started on the script road, polled on the scheme road: both share the flow's store.
  const std::string started = run(std::string(SUB) + R"(
    const s = await T.send(T.request(2, 142, []), 2);
    window.authId = T.text(T.fieldsOf(s.raw[117][0])[3][0]);
    const p = await T.fetch(T.request(3, 143, T.str(1, window.authId)));
    return sub(s, 117).replace(window.authId, '<id>') + ' / ' + p.status + ' ' + sub(p.msg, 118);)");
  // The flow's id is swapped for <id> before comparing. After the slash come the scheme road's
  // HTTP status, 200, and the pending poll's only field, 1=1.
  EXPECT_EQ(started, "1=ABCD-EFGH 2=https://v.test?c=ABCD 3=<id> 4=600 5=5 / 200 1=1");

  // Tokens that could not be saved are an error, not a completed sign-in.
  sign_in().poll = svc::PollOutcome{svc::PollOutcome::Kind::Tokens, {}, {}};
  sign_in().device_save = base::err(svc::AuthError{"keychain locked", "keychain locked: denied"});
  EXPECT_EQ(
      run(std::string(SUB) + "return sub(await T.send(T.request(4, 143, T.str(1, window.authId)), 4), 118);"),
      "1=2 2=keychain locked 3=keychain locked: denied");
  // The same id is polled again after the failed save and now completes, so a failed save must not
  // discard the flow.
  sign_in().device_save = {};
  EXPECT_EQ(
      run(std::string(SUB) + "return sub(await T.send(T.request(5, 143, T.str(1, window.authId)), 5), 118);"),
      "");
  EXPECT_EQ(sign_in().calls.back(), "save");
  // An unknown id is answered inside submessage 118, with the state 1=2 as for the failed save,
  // not as an error reply.
  EXPECT_EQ(run(std::string(SUB) +
                "return sub(await T.send(T.request(6, 143, T.str(1, 'no-such-flow')), 6), 118);"),
            "1=2 2=No device authorization started with auth_request_id no-such-flow 3=No device "
            "authorization started with auth_request_id no-such-flow");
}

TEST_F(SignInPage, BrowserFlowFinishesAndAStartReplacesTheOneBefore) {
  // Two starts: the first flow's id is no longer current, the second one's finishes once the
  // browser has answered.
  const std::string ids = run(std::string(SUB) + R"(
    const id = (m) => T.text(T.fieldsOf(m.raw[122][0])[1][0]);
    const a = await T.send(T.request(10, 149, []), 10);
    const b = await T.fetch(T.request(11, 149, []));
    window.first = id(a); window.second = id(b.msg);
    const stale = await T.send(T.request(12, 150, T.str(1, window.first)), 12);
    return sub(a, 122).replace(window.first, '<a>') + ' / ' + sub(b.msg, 122).replace(window.second, '<b>') +
           ' / ' + sub(stale, 123);)");
  EXPECT_EQ(
      ids,
      "1=<a> 2=https://oidc.example.test/authorize?n=0 / 1=<b> 2=https://oidc.example.test/authorize?n=1 / "
      "error Invalid request id");
  ASSERT_EQ(sign_in().flows.size(), 2u);
  EXPECT_EQ(sign_in().calls.back(), "pkce https://start.example.test/start us-east-1");

  // Sent without run(), which would block until the reply, and that comes only after complete()
  // below. The closing 'sent' makes the script's value a plain string instead of a promise.
  eval(view_,
       "window.finished = null; window.yebTest.send(window.yebTest.request(13, 150, "
       "window.yebTest.str(1, window.second)), 13).then(m => { window.finished = m; }); 'sent'");
  sign_in().flows[1]->complete(svc::IssuedToken{});
  ASSERT_TRUE(spin_until([&] { return eval(view_, "window.finished !== null") == "true"; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(eval(view_, "window.yebTest.show(window.finished)"), "id=13 123");
  // Only the finished flow stores its token; the replaced one must never save.
  EXPECT_EQ(sign_in().flows[1]->saves.load(), 1);
  EXPECT_EQ(sign_in().flows[0]->saves.load(), 0);
}

TEST_F(SignInPage, PortalOpensTheBrowserAndAnswersTheOutcome) {
  sign_in().portal =
      svc::PortalOutcome{svc::PortalOutcome::Kind::Social, svc::SocialProvider::Github, "", "", {}};
  EXPECT_EQ(run(std::string(SUB) +
                "const r = await T.fetch(T.request(20, 157, [])); return r.status + ' ' + sub(r.msg, 126);"),
            "200 1=social 2=GitHub");
  // Stops the test here if nothing was opened, since back() on an empty container is undefined.
  ASSERT_FALSE((*opener_)->opened.empty());
  EXPECT_EQ((*opener_)->opened.back(), "https://portal.example.test/signin");
  // Unlike a failed device poll, a portal failure arrives as an error reply, with the service's
  // message after a fixed prefix.
  sign_in().portal = base::err(svc::AuthError{"browser closed", ""});
  EXPECT_EQ(run(std::string(SUB) + "return sub(await T.send(T.request(21, 157, []), 21), 126);"),
            "error Unified auth portal failed: browser closed");
}

}  // namespace
