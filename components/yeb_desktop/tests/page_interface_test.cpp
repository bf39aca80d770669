// The application's native side of the page interface, as start-up wires it, through the real
// dispatcher: the pages' notification subscriptions, and the sign-in callback's menu reload.

#include "yeb_desktop/startup/page_interface.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "yeb_desktop/handlers/handler.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop_testing/event_loop_fixture.h"
#include "yeb_proto/messages.h"

namespace {

using namespace yeb_desktop;

// One request and the answer it must get. An empty optional leaves the message field unset, which
// differs from sending its zero value: type 0 is refused as All, an unset type as unknown type 0,
// and an unset subscribe counts as a request to subscribe.
struct Step {
  const char* window;
  std::optional<bool> subscribe;
  std::optional<int> type;
  const char* answer;  // "success" or the error text
};

TEST(PageNative, SubscriptionsFollowTheirRules) {
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  auto notifications = std::make_shared<handlers::webview::WebviewNotificationsState>();
  auto native = std::make_shared<handlers::EventHandler>(
      handlers::NativeShared{.proxy = loop.proxy(),
                             .yebterm = std::make_shared<yeb_remote_ipc::yebterm::YebtermState>(),
                             .notifications = notifications,
                             .intercept = std::make_shared<handlers::InterceptState>(),
                             .onboarding = handlers::onboarding::stand_in_services(),
                             .sign_out = {},
                             .keybindings = {}});
  auto handler = handlers::webview::api_dispatcher(native, startup::page_interface::context_factory({}));
  // The steps share one state, so their order matters. Type 3 is taken by the dashboard in the
  // first step, refused as a duplicate in the second, given up in the ninth and therefore refused
  // in the tenth.
  const Step steps[] = {
      {"dashboard", true, 3, "success"},
      {"dashboard", std::nullopt, 3, "Already subscribed to notification type NotifyOnPrompt"},
      {"autocomplete", std::nullopt, 3, "success"},  // each window holds its own
      {"dashboard", true, 0, "Cannot subscribe to All notification type"},
      {"dashboard", false, 5, "Not subscribed notification type NotifyOnProcessChanged"},
      {"dashboard", true, std::nullopt, "Unknown notification type 0"},
      {"dashboard", true, 99, "Unknown notification type 99"},
      {"dashboard", true, 1, "success"},
      {"dashboard", false, 3, "success"},
      {"dashboard", false, 3, "Not subscribed notification type NotifyOnPrompt"},
      {"dashboard", false, 0, "success"},   // clears what is left (kind 1)
      {"new-window", false, 0, "success"},  // no entry yet
      {"new-window", false, 2, "Not subscribed notification type NotifyOnSettingsChange"},
  };
  int64_t id = 100;
  for (const Step& s : steps) {
    ::yeb::ClientOriginatedMessage m;
    // Ids start at 101, so the third step, the first for autocomplete, sends 103, the value looked
    // up after the loop.
    m.set_id(++id);
    auto* n = m.mutable_notification_request();
    if (s.subscribe) n->set_subscribe(*s.subscribe);
    // The cast lets 99 through unchanged, so turning it down is left to the handler.
    if (s.type) n->set_type(static_cast<::yeb::NotificationType>(*s.type));
    core::webview::RequestSource source{core::webview::WindowId(s.window), std::nullopt};
    auto reply = base::block_on(*rt, handler(std::move(source), std::move(m)));
    EXPECT_EQ(reply.id(), id);
    // A refusal is compared by its text and a success by a fixed word, so one table column covers
    // both outcomes.
    EXPECT_EQ(reply.success() ? std::string("success") : reply.error(), s.answer) << s.window << " " << id;
  }
  // The first subscription keeps its request's id; the cleared window holds nothing.
  EXPECT_EQ(notifications->find(core::webview::WindowId("autocomplete"))
                ->get(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT),
            103);
  // Clearing empties the dashboard's entry but leaves it findable: the lookup is dereferenced
  // here, so an erased entry would break this line.
  EXPECT_EQ(notifications->find(core::webview::dashboard_id())->to_json().dump(), "{}");
}

TEST(PageNative, SignInCallbackReloadsTheMenu) {
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  auto native = std::make_shared<handlers::EventHandler>(handlers::NativeShared{
      .proxy = loop.proxy(),
      .yebterm = std::make_shared<yeb_remote_ipc::yebterm::YebtermState>(),
      .notifications = std::make_shared<handlers::webview::WebviewNotificationsState>(),
      .intercept = std::make_shared<handlers::InterceptState>(),
      .onboarding = handlers::onboarding::stand_in_services(),
      .sign_out = {},
      .keybindings = {}});
  base::block_on(*rt, native->user_logged_in_callback({}));
  // Waiting for the callback is not enough: the event turns up in loop.events as the loop runs, so
  // the loop is driven until something has arrived.
  ASSERT_TRUE(loop.run_until([&] { return !loop.events.empty(); }));
  EXPECT_EQ(loop.events, (std::vector<std::string>{"ReloadTray { is_logged_in: true }"}));
}

}  // namespace
