/*
 * Drives PlatformState against a fake accessibility world and fake application windows, and checks
 * where the popup is placed, when it is hidden or enabled, and how focus, full screen and
 * accessibility permission are followed. Events go in through Fixture::handle; what the layer
 * sends to the application lands in sent, and what it sends to itself lands in platform_sent until
 * loop_back hands it in again. Delayed work waits in timers until run_timers. Tests therefore set
 * up the world first, clear what the setup sent, act, pump as many rounds as the chain needs, and
 * then read the records.
 */
#include "yeb_desktop/platform/platform_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/log.h"
#include "linux_ax/fake_world.h"

namespace yeb_desktop::platform {
namespace {

using namespace linux_ax;
namespace we = core::event::window_event;
namespace pe = core::platform::platform_event;

// Records what the layer does to the application's windows. The activation policy reads back as
// last set, so the layer can notice that a change is not needed, and policy_sets shows whether it
// did.
class FakeWindows : public PlatformWindows {
 public:
  std::optional<bool> dashboard = true;
  bool regular = true;
  std::vector<int64_t> levels;
  int policy_sets = 0;
  std::optional<bool> dashboard_visible() override { return dashboard; }
  bool set_autocomplete_level(int64_t level) override {
    levels.push_back(level);
    return true;
  }
  bool activation_policy_is_regular() override { return regular; }
  void set_activation_policy(bool r) override {
    regular = r;
    ++policy_sets;
  }
};

// The callbacks given to the layer capture this, so a Fixture has to stay where it was built; its
// mutex already rules out copying and moving.
struct Fixture {
  std::shared_ptr<FakeWorld> world;
  // What the layer sent, possibly from the world's thread.
  std::mutex sent_mu;
  std::condition_variable sent_cv;
  std::vector<core::event::Event> sent;
  std::vector<core::platform::PlatformBoundEvent> platform_sent;
  // Callbacks the layer asked to have run later, held here until a test calls run_timers.
  std::vector<std::function<void()>> timers;
  std::vector<bool> broadcasts;
  // The transparent comparator lets the callbacks below look up a string_view without building a
  // string.
  std::map<std::string, bool, std::less<>> settings, state;
  FakeWindows windows;
  std::vector<FakeWorld::FakeWindow> windows_on_screen;
  // Declared last so that it is destroyed first: the callbacks it holds write into the members
  // above.
  std::unique_ptr<PlatformState> platform;

  explicit Fixture(FakeWorld::Threading threading = FakeWorld::Threading::Inline)
      : world(std::make_shared<FakeWorld>(threading)) {
    PlatformOptions o;
    // The delay is dropped, so a test decides when the time has passed instead of sleeping.
    o.schedule = [this](std::chrono::milliseconds, std::function<void()> fn) {
      timers.push_back(std::move(fn));
    };
    o.broadcast_accessibility = [this](bool on) -> base::Result<void, std::string> {
      broadcasts.push_back(on);
      return {};
    };
    o.setting_bool = [this](std::string_view k, bool d) {
      auto it = settings.find(k);
      return it == settings.end() ? d : it->second;
    };
    // An absent key comes back empty rather than false, so the layer can tell "not set" from
    // "off"; setting_bool above returns the caller's default instead.
    o.state_bool = [this](std::string_view k) -> std::optional<bool> {
      auto it = state.find(k);
      return it == state.end() ? std::nullopt : std::optional<bool>(it->second);
    };
    o.remove_state = [this](std::string_view k) {
      if (auto it = state.find(k); it != state.end()) state.erase(it);
    };
    PlatformSender sender{[this](core::event::Event e) {
                            std::lock_guard lk(sent_mu);
                            sent.push_back(std::move(e));
                            sent_cv.notify_all();
                            return true;
                          },
                          [this](core::platform::PlatformBoundEvent e) {
                            std::lock_guard lk(sent_mu);
                            platform_sent.push_back(std::move(e));
                            sent_cv.notify_all();
                            return true;
                          }};
    platform = std::make_unique<PlatformState>(std::move(sender), world, std::move(o));
  }

  void handle(core::platform::PlatformBoundEvent e) { platform->handle(std::move(e), windows); }
  // Hands back what the layer sent itself through the loop, as the main loop would.
  void loop_back() {
    // Work still running on the world's thread may be about to send; waiting first puts its events
    // into this round.
    world->wait_idle();
    std::vector<core::platform::PlatformBoundEvent> pending;
    {
      std::lock_guard lk(sent_mu);
      // The batch is taken out under the lock and handled after it is released, because handling
      // an event can send another, and the sender locks the same mutex. Events sent while the
      // batch is handled wait for the next loop_back, so a chain of two needs two calls.
      pending = std::move(platform_sent);
      platform_sent.clear();
    }
    for (auto& e : pending) handle(std::move(e));
  }
  void run_timers() {
    // Moved out before running, since a callback may schedule again and push_back would invalidate
    // the iteration.
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t();
  }

  // A focused window of `bundle_id` on screen at layer `layer`, made the active window.
  Element focus(std::string bundle_id, int32_t pid, int64_t layer = 0, uint32_t number = 77) {
    Element window = world->add_element(pid);
    world->set_window_number(window, number);
    // The entry carries the same number as the element, which ties the two together: the frame and
    // the layer of the window come from this list, not from the element's attributes.
    windows_on_screen.insert(windows_on_screen.begin(), {{number, pid, {10, 20, 800, 600}, layer}, true});
    world->set_windows(windows_on_screen);
    handle(pe::ExternalWindowFocusChanged{
        external_window(number, UIElement(*world, window), {pid, std::move(bundle_id)})});
    loop_back();  // the layer found away from the main thread
    return window;
  }
  // The focused text element of the whole desktop.
  void caret(AxRange range, AxRect bounds) {
    Element field = world->add_element(1);
    world->set_attr(world->system_wide(), attr::FOCUSED_UI_ELEMENT, AxValue(field));
    world->set_attr(field, attr::SELECTED_TEXT_RANGE, AxValue(range));
    // The answer ignores the range it is asked about, so a test can pair any selection with any
    // rectangle.
    world->set_param_attr(field, attr::BOUNDS_FOR_RANGE,
                          [bounds](const AxValue&) { return AxValue(bounds); });
  }

  // The window events sent to the popup, in order.
  std::vector<const core::event::WindowEvent*> popup_events() const {
    // The pointers refer into sent, so they are good until sent is next changed. It is read here
    // without the lock, so the world's thread must be idle.
    std::vector<const core::event::WindowEvent*> out;
    for (const auto& e : sent) {
      if (auto* w = std::get_if<core::event::event_kind::WindowEvent>(&e.v);
          w && w->window_id == core::webview::autocomplete_id()) {
        out.push_back(&w->window_event);
      }
    }
    return out;
  }
  std::optional<core::webview::RelativeToCaret> last_placement() const {
    // Searched from the newest event back, so an earlier placement cannot hide a later one. Empty
    // means that nothing placed the popup since sent was last cleared.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      auto* w = std::get_if<core::event::event_kind::WindowEvent>(&it->v);
      if (!w) continue;
      if (auto* g = std::get_if<we::UpdateWindowGeometry>(&w->window_event.v)) {
        // A placement after a refresh may move the popup but not resize it, re-anchor it, ask for
        // a dry run or wait for a reply.
        EXPECT_FALSE(g->size || g->anchor || g->dry_run || g->tx);
        return std::get<core::webview::RelativeToCaret>(g->position->rule);
      }
    }
    return std::nullopt;
  }
};

core::webview::RelativeToCaret at(double x, double y, double w, double h) {
  return {core::webview::LogicalPosition{x, y}, core::webview::LogicalSize{w, h},
          core::webview::CaretOrigin::TopLeft};
}

TEST(RefreshTest, PlainCaretAndItsFailures) {
  {
    Fixture fx;
    // With no window focused the refresh stops before it looks for a caret, which the error text
    // shows: the cases below have a window and fail with a different message.
    EXPECT_EQ(fx.platform->refresh_window_position().error(), "No active window");
    EXPECT_TRUE(fx.sent.empty());
  }
  struct Case {
    const char* name;
    AxRange range;
    AxRect bounds;
    std::optional<core::webview::RelativeToCaret> want;
  };
  // A caret is a range of length 0; length 2 is a selection and is refused, as is a rectangle
  // without area. In this path a caret 8 wide is placed as 10 wide with its height of 17 kept,
  // whereas the web terminal's 9 by 18 frame further down is passed on unchanged.
  const Case cases[] = {
      {"plain caret", {5, 0}, {100, 200, 8, 17}, at(100, 200, 10, 17)},
      {"length-2 range", {5, 2}, {100, 200, 8, 17}, std::nullopt},
      {"zero rectangle", {5, 0}, {100, 200, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    fx.focus("org.gnome.Terminal", 40);
    // Focusing a window sends events of its own; they are dropped so that what follows comes from
    // the refresh.
    fx.sent.clear();
    fx.caret(c.range, c.bounds);
    auto r = fx.platform->refresh_window_position();
    EXPECT_EQ(r.has_value(), c.want.has_value());
    if (!r) {
      EXPECT_EQ(r.error(), "Failed to get cursor position");
    }
    EXPECT_EQ(fx.last_placement(), c.want);
  }
}

TEST(RefreshTest, EditBufferFailureIsLoggedAsError) {
  Fixture fx;
  // No window is focused, so both refreshes below fail. The capture takes errors, so it tells
  // apart the event that reports the failure loudly from the one that mentions it at debug level.
  base::log::ScopedCapture capture(base::log::Level::Error);
  fx.handle(pe::EditBufferChanged{});
  EXPECT_TRUE(capture.sink().contains("Failed to refresh window position"));
  // Without this the message of the first event would still be found after the second.
  capture.sink().clear();
  fx.handle(pe::CaretPositionUpdateRequested{});  // at debug only
  EXPECT_FALSE(capture.sink().contains("Failed to refresh window position"));
}

TEST(RefreshTest, InputMethodTerminalPostsOnceAndPlacesNothing) {
  Fixture fx;
  fx.focus("net.kovidgoyal.kitty", 41);
  fx.sent.clear();
  // Success does not mean that the popup was placed: for this terminal the refresh posts a single
  // desktop notification and sends no geometry.
  EXPECT_TRUE(fx.platform->refresh_window_position().has_value());
  EXPECT_EQ(fx.world->posted(), (std::vector<std::string>{"com.belvane.driftquill.edit_buffer_updated"}));
  EXPECT_FALSE(fx.last_placement().has_value());
}

// window -> web area -> group -> text field (focused, xterm class), in an editor of the web-view kind.
struct WebTerminal : Fixture {
  Element window, web, group, field;
  WebTerminal() {
    window = focus("com.microsoft.VSCode", 50);
    web = node(role::WEB_AREA);
    group = node(role::GROUP);
    field = node(role::TEXT_FIELD);
    // The caret element is known by two marks together, being focused and carrying the xterm
    // class. The tests below take the focus away to make the caret disappear while leaving the
    // tree as it is.
    world->set_attr(field, attr::FOCUSED, AxValue(true));
    world->set_attr(field, attr::DOM_CLASS_LIST,
                    AxValue(AxArray{AxValue(std::string("xterm-helper-textarea"))}));
    // This frame is the expected placement as it stands; no text range is set up for this element.
    world->set_attr(field, attr::FRAME, AxValue(AxRect{300, 400, 9, 18}));
    world->set_children(window, {web});
    world->set_children(web, {group});
    world->set_children(group, {field});
    world->set_children(field, {});
    // The focus call above has already sent events, and each test should see just its own.
    sent.clear();
  }
  // Nodes belong to process 50, like the window, and start with an empty list of children until
  // the tree is linked.
  Element node(std::string_view r) {
    Element e = world->add_element(50);
    world->set_attr(e, attr::ROLE, AxValue(std::string(r)));
    world->set_children(e, {});
    return e;
  }
  // Keys of the cached path in stored order, caret element first and window last. The result is
  // empty both without an active window and without a cache.
  std::vector<std::string> cache_keys() {
    std::vector<std::string> out;
    auto active = platform->get_active_window();
    if (active && active->inner.x_term_tree_cache) {
      for (const auto& e : *active->inner.x_term_tree_cache) out.push_back(e.element()->key());
    }
    return out;
  }
};

TEST(RefreshTest, WebTerminalWalksItsTreeAndKeepsThePath) {
  WebTerminal t;
  ASSERT_TRUE(t.platform->refresh_window_position().has_value());
  EXPECT_EQ(t.last_placement(), at(300, 400, 9, 18));
  EXPECT_EQ(t.cache_keys(),
            (std::vector<std::string>{t.field->key(), t.group->key(), t.web->key(), t.window->key()}));
  // The next refresh starts at the caret element: a handful of requests, not the whole window.
  t.world->reset_call_count();
  ASSERT_TRUE(t.platform->refresh_window_position().has_value());
  EXPECT_LE(t.world->call_count(), 5u);
}

TEST(RefreshTest, StaleFirstCacheEntryIsSkipped) {
  WebTerminal t;
  ASSERT_TRUE(t.platform->refresh_window_position().has_value());
  // The focus moved to a new pane under the group: the old caret element no longer leads to it.
  Element pane = t.node(role::TEXT_FIELD);
  t.world->set_attr(pane, attr::FOCUSED, AxValue(true));
  t.world->set_attr(pane, attr::DOM_CLASS_LIST,
                    AxValue(AxArray{AxValue(std::string("xterm-helper-textarea"))}));
  t.world->set_attr(pane, attr::FRAME, AxValue(AxRect{500, 420, 9, 18}));
  // The old caret element stays in the tree but no longer has the focus, so starting from the
  // first cache entry finds nothing. The second entry, the group, has the new pane as a child, and
  // the search succeeds from there.
  t.world->set_attr(t.field, attr::FOCUSED, AxValue(false));
  t.world->set_children(t.group, {t.field, pane});
  ASSERT_TRUE(t.platform->refresh_window_position().has_value());
  EXPECT_EQ(t.last_placement(), at(500, 420, 9, 18));
  // The path found from the second entry, then the old entries after it.
  EXPECT_EQ(t.cache_keys(),
            (std::vector<std::string>{pane->key(), t.group->key(), t.web->key(), t.window->key()}));
}

TEST(RefreshTest, WebTerminalWithoutCaretLeavesNoCache) {
  WebTerminal t;
  t.world->set_attr(t.field, attr::FOCUSED, AxValue(false));
  // A failed search must leave nothing behind, or the next refresh would start from a path that
  // leads to no caret.
  EXPECT_EQ(t.platform->refresh_window_position().error(), "Failed to get cursor position");
  EXPECT_TRUE(t.cache_keys().empty());
  EXPECT_FALSE(t.last_placement().has_value());
}

TEST(RefreshTest, AdversarialTreeStaysWithinItsBudget) {
  WebTerminal t;
  // The group leads back to the window, and is wide beyond any real tree.
  std::vector<Element> wide{t.window};
  for (int i = 0; i < 3000; ++i) wide.push_back(t.node(role::GROUP));
  // Given a group's role, the window met again below its own descendant looks like one more node
  // to walk, so its role does not mark it as the root.
  t.world->set_attr(t.window, attr::ROLE, AxValue(std::string(role::GROUP)));
  t.world->set_children(t.group, wide);
  // With no focused caret the search cannot end early by succeeding, so its limits have to end it.
  t.world->set_attr(t.field, attr::FOCUSED, AxValue(false));
  // Counting starts here so that the requests of the refresh alone are measured.
  t.world->reset_call_count();
  EXPECT_FALSE(t.platform->refresh_window_position().has_value());
  // The budget is for the search; the two extra requests leave room for what the refresh asks
  // around it.
  EXPECT_LE(t.world->call_count(),
            static_cast<uint64_t>(desktop_observer::window_tracker::CaretSearch::CALL_BUDGET) + 2);
}

// A request to an application that never answers holds the world's thread until its time-out; here
// the first caret query hangs until the test lets it go, with a time-out's error or a late answer.
TEST(RefreshTest, CaretQueryThatNeverAnswersLeavesTheMainLoopFree) {
  struct Case {
    const char* name;
    // What the stuck query returns once it is let go. The late rectangle at 1, 1 differs from the
    // later answer at 100, 200, so using it by mistake would show in the placement.
    AxResult late;
  };
  const Case cases[] = {
      {"times out", base::err(AX_ERROR_CANNOT_COMPLETE)},
      {"answers late", AxValue(AxRect{1, 1, 8, 17})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run inline, the blocked query would block the test itself.
    Fixture fx(FakeWorld::Threading::OwnThread);
    fx.focus("org.gnome.Terminal", 40);
    std::mutex mu;
    std::condition_variable cv;
    // Both queries and released are guarded by mu, since the world's thread and the test touch
    // them.
    int queries = 0;
    bool released = false;
    Element field = fx.world->add_element(1);
    fx.world->set_attr(fx.world->system_wide(), attr::FOCUSED_UI_ELEMENT, AxValue(field));
    fx.world->set_attr(field, attr::SELECTED_TEXT_RANGE, AxValue(AxRange{5, 0}));
    fx.world->set_param_attr(field, attr::BOUNDS_FOR_RANGE, [&](const AxValue&) -> AxResult {
      std::unique_lock lk(mu);
      // The first query parks below and any later one answers at once. Waiting on cv gives up mu,
      // which lets the test see the count and set released.
      if (++queries > 1) return AxValue(AxRect{100, 200, 8, 17});
      cv.notify_all();
      cv.wait(lk, [&] { return released; });
      return c.late;
    });
    fx.sent.clear();

    fx.handle(pe::EditBufferChanged{});
    {
      std::unique_lock lk(mu);
      // The events below must arrive while the query is under way; without this wait they could
      // overtake its start and the refresh would not be stuck.
      cv.wait(lk, [&] { return queries == 1; });
    }
    // The world's thread is stuck in the query; the main thread goes on: other events are handled,
    // the active window answers, and newer refreshes queue behind the stuck one.
    fx.handle(pe::FullscreenStateUpdated{true, std::nullopt});
    EXPECT_FALSE(fx.windows.regular);
    EXPECT_TRUE(fx.platform->get_active_window().has_value());
    // This refresh is overtaken by the next one before the world's thread is free, so it must not
    // cost a query.
    fx.handle(pe::CaretPositionUpdateRequested{});
    fx.handle(pe::EditBufferChanged{});
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
    // Called without holding mu, because the parked query needs it to wake up and finish.
    fx.world->wait_idle();

    // The stuck refresh sends nothing, the middle one gave way, the newest places the popup.
    std::lock_guard lk(mu);
    // One query for the stuck refresh and one for the newest; a third would mean that the
    // overtaken refresh ran too.
    EXPECT_EQ(queries, 2);
    const auto events = fx.popup_events();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const auto* e) { return std::holds_alternative<we::UpdateWindowGeometry>(e->v); }),
        1);
    EXPECT_EQ(fx.last_placement(), at(100, 200, 10, 17));
  }
}

TEST(FocusTest, FocusChangesFlowThroughThePump) {
  Fixture fx;
  fx.world->add_app({60, "org.gnome.Terminal", ActivationPolicy::Regular});
  fx.handle(pe::Initialize{});
  // Initialize is what sets the time limit for requests to other applications.
  EXPECT_EQ(fx.world->messaging_timeout(), PlatformState::MESSAGING_TIMEOUT);
  Element window = fx.world->add_element(60);
  fx.world->set_window_number(window, 90);
  fx.windows_on_screen.push_back({{90, 60, {0, 0, 400, 300}, 0}, true});
  fx.world->set_windows(fx.windows_on_screen);
  // This goes through the world's own notification, unlike Fixture::focus, which hands the layer a
  // ready-made event.
  fx.world->notify(60, window, notification::FOCUSED_WINDOW_CHANGED);
  // Hide first, then the new external window through the loop.
  ASSERT_EQ(fx.popup_events().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<we::Hide>(fx.popup_events()[0]->v));
  ASSERT_EQ(fx.platform_sent.size(), 1u);
  fx.sent.clear();
  // The first round delivers the new window, whose handling asks for its layer; the answer is then
  // waiting for the second round.
  fx.loop_back();
  fx.loop_back();  // the window's layer, found on the world's thread
  // Enabled there (a known terminal, nothing disabled, permission granted) and floating.
  ASSERT_EQ(fx.popup_events().size(), 1u);
  EXPECT_TRUE(std::get<we::SetEnabled>(fx.popup_events()[0]->v).enabled);
  // A window on layer 0 puts the popup at the usual floating level, while the panel on layer 3
  // further down puts it at 3.
  EXPECT_EQ(fx.windows.levels, (std::vector<int64_t>{PlatformState::FLOATING_WINDOW_LEVEL}));
  ASSERT_TRUE(fx.platform->get_active_window().has_value());
  EXPECT_EQ(fx.platform->get_active_window()->rect, (AxRect{0, 0, 400, 300}));

  // An element with no window number only hides the popup.
  fx.sent.clear();
  fx.world->notify(60, fx.world->add_element(60), notification::FOCUSED_WINDOW_CHANGED);
  EXPECT_EQ(fx.popup_events().size(), 1u);
  EXPECT_TRUE(fx.platform_sent.empty());

  // A panel at layer 3: the active window stays, no enable decision, the popup floats at 3.
  fx.sent.clear();
  // Process 61 differs from 60, so the pid checked below shows which of the two windows is held as
  // active.
  fx.focus("org.gnome.Terminal", 61, 3, 91);
  EXPECT_TRUE(fx.popup_events().empty());
  EXPECT_EQ(fx.windows.levels.back(), 3);
  ASSERT_TRUE(fx.platform->get_active_window().has_value());
  EXPECT_EQ(fx.platform->get_active_window()->inner.pid, 60);
  // Gone from the screen: the frame is the one last seen until the next refresh looks again.
  fx.world->set_windows({});
  EXPECT_TRUE(fx.platform->get_active_window().has_value());
  // The refresh looks at the window list again, finds window 90 gone and drops the active window.
  fx.handle(pe::CaretPositionUpdateRequested{});
  EXPECT_FALSE(fx.platform->get_active_window().has_value());
}

TEST(FocusTest, WindowDestroyedAndSpaceChange) {
  Fixture fx;
  fx.focus("org.gnome.Terminal", 70);
  fx.sent.clear();
  // The application is matched by its bundle id, so the end of a kitty window leaves the active
  // terminal alone and sends nothing.
  fx.handle(pe::WindowDestroyed{{71, "kitty"}});
  EXPECT_TRUE(fx.platform->get_active_window().has_value());
  EXPECT_TRUE(fx.sent.empty());
  fx.handle(pe::WindowDestroyed{{99, "org.gnome.Terminal"}});  // any process of the application
  EXPECT_FALSE(fx.platform->get_active_window().has_value());
  ASSERT_EQ(fx.popup_events().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<we::Hide>(fx.popup_events()[0]->v));

  // A desktop switch to a full-screen window: hide, then the policy follows, once.
  fx.world->add_app({72, "kitty", ActivationPolicy::Regular});
  // After a desktop switch the full-screen state is read along a chain: the frontmost application
  // 72, its focused window, and that window's full-screen attribute. Each link is set up here.
  fx.world->set_frontmost(72);
  fx.handle(pe::Initialize{});
  Element w = fx.world->add_element(72);
  fx.world->set_attr(fx.world->application(72), attr::FOCUSED_WINDOW, AxValue(w));
  fx.world->set_attr(w, attr::FULL_SCREEN, AxValue(true));
  fx.sent.clear();
  // Anything left from Initialize is dropped, so the count of one below belongs to the desktop
  // switch.
  fx.platform_sent.clear();
  fx.world->workspace_change(WorkspaceChange::ActiveSpaceChanged, std::nullopt);
  ASSERT_EQ(fx.popup_events().size(), 1u);
  ASSERT_EQ(fx.platform_sent.size(), 1u);
  auto& fs = std::get<pe::FullscreenStateUpdated>(fx.platform_sent[0].v);
  EXPECT_TRUE(fs.fullscreen);
  EXPECT_FALSE(fs.dashboard_visible.has_value());
  fx.loop_back();
  // The same state a second time must not set the policy again, which policy_sets confirms. The
  // fake reports the dashboard as visible throughout, so full screen outweighs it.
  fx.handle(pe::FullscreenStateUpdated{true, std::nullopt});
  EXPECT_FALSE(fx.windows.regular);
  EXPECT_EQ(fx.windows.policy_sets, 1);
  // Back from full screen with the dashboard shown.
  fx.handle(pe::AppWindowFocusChanged{core::webview::dashboard_id(), true, false, true});
  // Focus on the dashboard leads to a follow-up event that restores the policy, so one more round
  // is needed; focus on the popup, tried next, leads to none.
  fx.loop_back();
  EXPECT_TRUE(fx.windows.regular);
  fx.handle(pe::AppWindowFocusChanged{core::webview::autocomplete_id(), true, false, true});
  EXPECT_TRUE(fx.platform_sent.empty());
}

TEST(AccessibilityTest, GrantedAndWithdrawn) {
  Fixture fx;
  fx.handle(pe::Initialize{});
  EXPECT_EQ(fx.platform->accessibility_is_enabled(), true);
  // Permission starts out granted, so withdrawing it first makes both passes real changes.
  for (bool granted : {false, true}) {
    SCOPED_TRACE(granted);
    fx.sent.clear();
    fx.world->set_trusted(granted);  // the desktop announces the change
    ASSERT_EQ(fx.platform_sent.size(), 1u);
    fx.loop_back();  // AccessibilityUpdateRequested: checked a little later
    EXPECT_TRUE(fx.platform_sent.empty());
    // The new state is read when the timer fires, not when the change is announced, so nothing has
    // been sent up to this point.
    fx.run_timers();
    fx.loop_back();  // AccessibilityUpdated
    EXPECT_EQ(fx.platform->accessibility_is_enabled(), granted);
    EXPECT_EQ(fx.broadcasts.back(), granted);
    ASSERT_EQ(fx.sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<core::event::event_kind::ReloadAccessibility>(fx.sent[0].v));
  }
}

TEST(EnableRuleTest, Table) {
  struct Case {
    const char* name;
    std::string bundle_id;
    std::map<std::string, bool, std::less<>> settings, state;
    bool trusted;
    bool want;
  };
  // Common start of the input method's state keys. The restart key below names process 80, the pid
  // that the loop focuses, so it applies to that running instance.
  const std::string im = "input-method=unknown-bundle-id";
  // A missing state key counts as off for a terminal that needs the input method, and a pending
  // restart overrides an enabled one.
  const Case cases[] = {
      {"not a terminal", "org.gnome.gedit", {}, {}, true, false},
      {"known terminal", "org.gnome.Terminal", {}, {}, true, true},
      {"permission withdrawn", "org.gnome.Terminal", {}, {}, false, false},
      {"integration disabled",
       "com.googlecode.iterm2",
       {{"integrations.iterm.disabled", true}},
       {},
       true,
       false},
      {"autocomplete disabled", "org.gnome.Terminal", {{"autocomplete.disable", true}}, {}, true, false},
      {"input method absent", "net.kovidgoyal.kitty", {}, {}, true, false},
      {"input method on", "net.kovidgoyal.kitty", {}, {{im + ".enabled", true}}, true, true},
      {"instance needs restart",
       "net.kovidgoyal.kitty",
       {},
       {{im + ".enabled", true}, {im + ".kitty.process[80]-requires-restart", true}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    // Settings, state and permission must be in place before the focus call, because the decision
    // is made while that event is handled.
    fx.settings = c.settings;
    fx.state = c.state;
    fx.world->set_trusted(c.trusted);
    fx.focus(c.bundle_id, 80);
    ASSERT_EQ(fx.popup_events().size(), 1u);
    EXPECT_EQ(std::get<we::SetEnabled>(fx.popup_events()[0]->v).enabled, c.want);
  }
}

TEST(PlatformEventTest, DebugForm) {
  // An empty optional prints as None, and an event without fields prints as its bare name without
  // braces.
  EXPECT_EQ(base::debug(core::platform::PlatformBoundEvent(pe::FullscreenStateUpdated{true, std::nullopt})),
            "FullscreenStateUpdated { fullscreen: true, dashboard_visible: None }");
  EXPECT_EQ(base::debug(core::platform::PlatformBoundEvent(pe::EditBufferChanged{})), "EditBufferChanged");
}

}  // namespace
}  // namespace yeb_desktop::platform
