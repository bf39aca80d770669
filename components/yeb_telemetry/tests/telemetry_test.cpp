/*
 * Runs the telemetry path against in-memory fakes, from the opt-out and client id rules through
 * the emitter and region gate to the background sends. Events go in through `core::send_event` or
 * `Client::send_event`, and a `Recorder` shared by both fake services collects what comes out.
 * Sends finish in the background, so the tests drain them with `finish_telemetry` or poll the
 * count before they look at the records. The emitter, client factory, sign-in source, auth hook,
 * region cache and pending set belong to the whole process. A test that touches them therefore has
 * to set what it needs and not leave sends behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "base/async/join_set.h"
#include "base/async/oneshot.h"
#include "base/log.h"
#include "base/uuid.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/dispatch.h"
#include "yeb_telemetry/emitter.h"
#include "yeb_telemetry/sign_in.h"
#include "yeb_telemetry/util.h"
#include "yeb_telemetry_core/emitter.h"

namespace {

using namespace yeb_telemetry;
using yeb_settings::Json;
namespace core = yeb_telemetry_core;

// ---- client id and opt-out ----

struct Stores {
  // The views below capture `this`, so a `Stores` must stay in place and outlive each view made
  // from it. Tests read and change these maps directly between calls.
  std::map<std::string, Json> settings;
  std::map<std::string, Json> state;
  // Fails writes only; reads still answer from the map.
  bool state_fails = false;
  // Counts write attempts, failed ones included, because the increment comes before the
  // `state_fails` check. Zero therefore proves that no write was even tried.
  int writes = 0;

  // A missing key gives nullopt, while a key holding JSON null gives a present `Json(nullptr)`.
  // The opt-out rule has a case for each, so the two must stay distinct.
  util::Settings settings_view() {
    return util::Settings{[this](std::string_view k) -> std::optional<Json> {
      auto it = settings.find(std::string(k));
      if (it == settings.end()) return std::nullopt;
      return it->second;
    }};
  }
  util::State state_view() {
    return util::State{
        [this](std::string_view k) -> std::optional<Json> {
          auto it = state.find(std::string(k));
          if (it == state.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string_view k, const std::string& v) -> base::Result<void, base::BoxError> {
          ++writes;
          // Returning before the assignment leaves the map as it was, so a later read doesn't see
          // the value that failed to store.
          if (state_fails) return base::err(base::BoxError(base::IoError::from_errno(EIO)));
          state[std::string(k)] = v;
          return {};
        },
    };
  }
};

// An empty map is the case where no variable is set, which differs from a variable set to the
// empty string.
yeb_os_shim::env::Env env_of(std::map<std::string, std::string> vars) {
  return yeb_os_shim::env::Env::from_fake(std::move(vars));
}

// The variable counts by its presence: "", "0" and "false" all turn telemetry off, and it wins
// over a setting of true. The setting turns telemetry off only as the JSON boolean false, so the
// string "false", the number 0 and null all leave it on.
TEST(OptOut, Rule) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<Json> enabled;
    bool off;
  };
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{{"Y_DISABLE_TELEMETRY", ""}}, std::nullopt, true},
      {{{"Y_DISABLE_TELEMETRY", "0"}}, std::nullopt, true},
      {{{"Y_DISABLE_TELEMETRY", "false"}}, Json(true), true},
      {{}, Json(false), true},
      {{}, Json("false"), false},
      {{}, Json(0), false},
      {{}, Json(nullptr), false},
  };
  for (const auto& c : cases) {
    Stores s;
    // An unset optional adds no key at all, so the nullopt cases test a missing setting and not a
    // null one.
    if (c.enabled) s.settings["telemetry.enabled"] = *c.enabled;
    EXPECT_EQ(util::telemetry_is_disabled_inner(env_of(c.env), s.settings_view()), c.off)
        << (c.enabled ? c.enabled->dump() : "unset");
  }
}

// The blocks follow the order of precedence: opt-out, environment override, stored state, old
// settings id, and last a new random id. Each block starts from a fresh `Stores`, so nothing
// stored in one can satisfy the next.
TEST(ClientId, Rule) {
  const std::string A = "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01";
  const std::string B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto text = [](const base::UuidBytes& b) { return base::uuid_to_string(b); };
  {
    // Off: the fixed id, and nothing read or written.
    Stores s;
    // An override and a stored id are both present here, so getting the fixed id shows that the
    // opt-out is checked ahead of them.
    s.settings["telemetry.enabled"] = false;
    s.state["telemetryClientId"] = A;
    EXPECT_EQ(text(util::get_client_id_inner(env_of({{"Y_TELEMETRY_CLIENT_ID", B}}), s.settings_view(),
                                             s.state_view())),
              "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(s.writes, 0);
  }
  {
    Stores s;  // a valid override wins and is not stored
    EXPECT_EQ(text(util::get_client_id_inner(env_of({{"Y_TELEMETRY_CLIENT_ID", B}}), s.settings_view(),
                                             s.state_view())),
              B);
    EXPECT_EQ(s.writes, 0);
  }
  {
    Stores s;  // an override with a blank is no id; the stored one, upper case, is used unchanged
    // The same 16 bytes as `B` without hyphens. The parser takes this form, and zero writes show
    // that the stored spelling is not rewritten.
    s.state["telemetryClientId"] = "7C9E6679742540DE944BE07FC1F90AE7";
    EXPECT_EQ(text(util::get_client_id_inner(env_of({{"Y_TELEMETRY_CLIENT_ID", " " + B}}), s.settings_view(),
                                             s.state_view())),
              B);
    EXPECT_EQ(s.writes, 0);
  }
  {
    Stores s;  // the old settings id moves into the state, lower-case hyphenated
    s.settings["telemetryClientId"] = "{0E6F61A6-3B4E-4D47-9D7A-2F2B8C1D5E01}";
    // State is looked at before settings, so this unreadable value must fall through to the
    // settings id and then be overwritten by it.
    s.state["telemetryClientId"] = "not an id";
    EXPECT_EQ(text(util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view())), A);
    EXPECT_EQ(s.state["telemetryClientId"], A);
    // The old entry is copied, not removed.
    EXPECT_TRUE(s.settings.count("telemetryClientId"));
  }
  {
    Stores s;  // nothing anywhere: a new version-4 id, stored
    const auto id = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    // The version is the high nibble of byte 6 and the variant the top two bits of byte 8. For an
    // id with 0x4d and 0x9d there, 0x4d >> 4 is 4 and 0x9d >> 6 is 2, the values a random
    // version-4 id must have.
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
    EXPECT_EQ(s.state["telemetryClientId"], text(id));
    // The second call finds the id stored by the first; without that write it would make another
    // one.
    EXPECT_EQ(text(util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view())), text(id));
  }
  {
    Stores s;  // the store fails: a different new id every time
    s.state_fails = true;
    const auto first = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    const auto second = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    // The failed write leaves the state empty and no id is remembered in memory, so each call
    // generates its own.
    EXPECT_NE(first, second);
  }
}

// ---- emitter, gate and pending sends ----

std::shared_ptr<base::Runtime> runtime() {
  // Built on the first call and shared by the tests. The workers carry on with background sends
  // while the test thread sleeps, spins or waits on something else.
  static auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  return rt;
}

// Records what would reach each service. With `hold` set a send waits until it is released, and
// with `never` it waits for ever.
struct Recorder {
  // Guards the members below once sends are running, since the fakes record from runtime threads.
  // Tests that read the vectors without it do so after `finish_telemetry` has drained the sends.
  std::mutex mu;
  std::vector<PostMetricsInput> metrics;
  std::vector<code_assistant::Report> reports;
  // Holds back one send only: the first to arrive takes the receiver, and later ones find nothing
  // and go straight through.
  std::optional<base::oneshot::Receiver<bool>> hold;
  // Keeps the sending halves alive for as long as the recorder, so the waiting sends sit on open
  // channels that nobody answers.
  std::vector<base::oneshot::Sender<bool>> never_released;
  bool never = false;

  // Chooses what to wait for under the lock, then waits with the lock released. Awaiting inside
  // the locked block would stall every other send and `count()`, and the coroutine could resume on
  // a thread that doesn't own the mutex.
  base::Task<void> wait_turn() {
    std::optional<base::oneshot::Receiver<bool>> h;
    {
      std::lock_guard lock(mu);
      if (never) {
        auto [tx, rx] = base::oneshot::channel<bool>();
        never_released.push_back(std::move(tx));
        h.emplace(std::move(rx));
      } else {
        // The swap leaves `hold` empty, which is what limits it to a single send.
        h.swap(hold);
      }
    }
    if (h) (void)co_await h->recv();
  }
  // Names come in order of arrival, which for sends running side by side need not be the order
  // they were started. Each input must carry at least one datum, as `at(0)` throws on an empty
  // list.
  std::vector<std::string> metric_names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& m : metrics) out.push_back(m.metric_data->at(0).metric_name);
    return out;
  }
  // An interaction report is named by its own event type and a chat message by "chat". Everything
  // else becomes "decision", so a further kind of report would need its own branch to be told
  // apart.
  std::vector<std::string> report_kinds() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (auto* t =
              std::get_if<blvn_driftquill_client::types::TerminalUserInteractionEvent>(&r.event.value()))
        out.push_back(std::string(t->terminal_user_interaction_event_type->as_str()));
      else if (std::holds_alternative<blvn_driftquill_client::types::ChatAddMessageEvent>(r.event.value()))
        out.push_back("chat");
      else
        out.push_back("decision");
    }
    return out;
  }
  size_t count() {
    std::lock_guard lock(mu);
    return metrics.size();
  }
  // Drops the records but leaves `hold` and `never` as they are.
  void clear() {
    std::lock_guard lock(mu);
    metrics.clear();
    reports.clear();
  }
};

// `post_metrics` is const but can still record, because the constness of the `shared_ptr` doesn't
// extend to the recorder it points to.
struct FakeMetrics final : MetricsSender {
  explicit FakeMetrics(std::shared_ptr<Recorder> r) : rec(std::move(r)) {}
  std::shared_ptr<Recorder> rec;
  base::Task<base::Result<void, base::BoxError>> post_metrics(PostMetricsInput input) const override {
    // Waiting comes before recording, so a send that is held back or dropped doesn't show up in
    // the counts.
    co_await rec->wait_turn();
    std::lock_guard lock(rec->mu);
    rec->metrics.push_back(std::move(input));
    co_return base::Result<void, base::BoxError>{};
  }
};
// Shares the recorder with `FakeMetrics`, so one lock and one `hold` cover both services.
struct FakeCodeAssistant final : CodeAssistantSender {
  explicit FakeCodeAssistant(std::shared_ptr<Recorder> r) : rec(std::move(r)) {}
  std::shared_ptr<Recorder> rec;
  base::Task<base::Result<void, base::BoxError>> send_telemetry_event(
      code_assistant::Report r) const override {
    co_await rec->wait_turn();
    std::lock_guard lock(rec->mu);
    rec->reports.push_back(std::move(r));
    co_return base::Result<void, base::BoxError>{};
  }
};

// At file scope so that the sign-in lambdas can reach them without captures. The count is atomic
// because the lambda runs inside a task; the test changes the region string only while no send is
// in progress.
std::atomic<int> g_region_reads{0};
std::string g_region;

// The steps build on each other: no sink, sink installed, one held send, a cached region answer,
// then a sign-in change. The read and send counts are running totals, so moving a step changes the
// numbers expected after it.
TEST(Pipeline, EmitterGateAndPendingSends) {
  auto route = std::make_shared<Recorder>();
  // The factory stays installed after the test, so it holds the recorder by shared ownership and
  // not by reference. The client gets no code-assistant handle, hence metrics only.
  set_client_factory([route]() -> base::Task<Client> {
    Client c;
    c.client_id = *base::parse_uuid("0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01");
    c.metrics_client = std::make_shared<FakeMetrics>(route);
    c.telemetry_is_disabled = [] { return false; };
    co_return c;
  });
  set_sign_in_source(SignInSource{
      []() -> base::Task<std::optional<std::string>> {
        co_return std::string("https://start.example/start");
      },
      []() -> base::Task<std::optional<std::string>> {
        ++g_region_reads;
        co_return g_region;
      },
  });
  auto& rt = *runtime();
  // Gives the result of `core::send_event`, which says whether a sink was installed and not
  // whether anything reached a service.
  auto emit = [&] {
    auto event = core::Event::new_(core::events::UserLoggedIn{});
    auto sending = core::send_event(std::move(event));
    return base::block_on(rt, std::move(sending));
  };

  // The runtime already has worker threads, and forking a threaded process is risky. In this style
  // the child runs the test binary afresh up to the death statement, so it installs its own
  // emitter first and dies on the second call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before the sink is installed the event is dropped at once.
  EXPECT_FALSE(emit());
  init_global_telemetry_emitter();
  EXPECT_DEATH(init_global_telemetry_emitter(), "The global telemetry emitter can only be initialized once");

  // The emitter fills in the start URL; the route gets it as a background send.
  g_region = "US-GOV-EAST-1";  // not refused: the comparison is exact
  auto [release, held] = base::oneshot::channel<bool>();
  route->hold = std::move(held);
  // Returns while the send is still held, which shows that the caller doesn't wait for the
  // service.
  EXPECT_TRUE(emit());
  EXPECT_EQ(route->count(), 0u);  // still held
  (void)release.send(true);
  // The drain has to come before the unlocked read of `route->metrics` below.
  base::block_on(rt, finish_telemetry());
  ASSERT_EQ(route->count(), 1u);
  // Refers into the vector, so it is good only until the next send is recorded, which may
  // reallocate the storage.
  const auto& sent = route->metrics[0];
  EXPECT_EQ(sent.client_id, "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01");
  EXPECT_EQ(sent.klt_product->as_str(), "Driftquill for Terminal");
  EXPECT_EQ(sent.klt_product_version, "1.27.0");
  EXPECT_EQ(sent.os, "linux");  // the system it runs on, not a constant of the build
  EXPECT_FALSE(sent.os_architecture->empty());
  ASSERT_EQ(sent.metric_data->size(), 1u);
  EXPECT_EQ((*sent.metric_data)[0].metric_name, "driftquillterminal_userLoggedIn");
  EXPECT_EQ((*sent.metric_data)[0].metadata->at(0).value, "https://start.example/start");

  // The decision is cached until the sign-in changes.
  g_region = "us-gov-west-1";
  EXPECT_TRUE(emit());
  // The region is now a refused one, but the answer from the first event is still in use, so this
  // event goes out and the source has been read once.
  EXPECT_EQ(g_region_reads.load(), 1);
  ASSERT_TRUE(core::set_on_auth_change(&invalidate_telemetry_cache));
  EXPECT_FALSE(core::set_on_auth_change(&invalidate_telemetry_cache));
  // Runs the hook set above, which empties the cache, so the next event reads the region again.
  core::on_auth_change();
  // Still true although the gate now refuses the region, because the event did reach the sink.
  EXPECT_TRUE(emit());
  EXPECT_TRUE(emit());
  base::block_on(rt, finish_telemetry());
  // One read for the first event and one after the sign-in change; the fourth event uses the
  // cached refusal. The two recorded sends are the held one and the one sent on the cached answer.
  EXPECT_EQ(g_region_reads.load(), 2);
  EXPECT_EQ(route->count(), 2u);  // the refused region sent nothing
}

// ---- routes, migrate step, the client cell and the pending set ----

struct Fixture {
  // Clients made by `client()` hold lambdas that capture `this`, so the fixture must outlive them
  // and their pending sends. `send` drains before it returns for that reason as well.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  bool opted_out = false;
  bool signed_in = true;
  // False means the migrate report is still to be sent, true that it has been dealt with.
  std::optional<bool> migrate_flag;  // none: the state store fails
  std::optional<base::UuidBytes> old_id;

  // Each call builds a new client over the same recorder and flags, so state carries over from one
  // `send` to the next. `signed_in` is read here at build time, `opted_out` each time the client
  // asks.
  std::shared_ptr<const Client> client() {
    Client c;
    c.client_id = *base::parse_uuid("0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01");
    c.metrics_client = std::make_shared<FakeMetrics>(rec);
    if (signed_in) c.code_assistant_client = std::make_shared<FakeCodeAssistant>(rec);
    c.telemetry_is_disabled = [this] { return opted_out; };
    c.state_atomic_bool_or = [this](std::string_view key, bool flag) -> base::Result<bool, base::BoxError> {
      EXPECT_EQ(key, "telemetry.sentMigrateClientIdEvent");
      if (!migrate_flag) return base::err(base::BoxError(base::IoError::from_errno(EIO)));
      // Returns the value from before the update, so only the first caller sees false. Starting at
      // false with `flag` true, the first call returns false and stores true, and the next returns
      // true.
      const bool was = *migrate_flag;
      migrate_flag = was || flag;
      return was;
    };
    c.old_client_id = [this] { return old_id; };
    return std::make_shared<const Client>(std::move(c));
  }
  void send(core::EventType ty) {
    auto c = client();
    event::AppTelemetryEvent e{core::Event::new_(std::move(ty))};
    base::block_on(*runtime(), Client::send_event(c, std::move(e)));
    // Waits for the background sends, so the recorder is complete when this returns.
    base::block_on(*runtime(), finish_telemetry());
  }
};

// Each row gives the metrics and reports one event must produce. Completion, translation, chat
// message and inline suggestion go to both services when signed in; the chat start goes to metrics
// alone, and opting out silences both.
TEST(Routes, WhichServiceHearsOfWhichEvent) {
  using namespace core::events;
  using V = std::vector<std::string>;
  const std::string T = "driftquillterminal_";
  struct Case {
    const char* label;
    core::EventType ty;
    bool signed_in, opted_out;
    V metrics, reports;
  };
  // Filled by position: edit buffer length 3, suggested length 9, two recommendations, 15 ms
  // latency, then the four terminal and shell texts left unset.
  const auto inline_accept = InlineShellCompletionActioned{
      "s", "r", core::SuggestionState::Accept, 3, 9, 2, base::Duration::from_millis(15), {}, {}, {}, {}};
  const Case cases[] = {
      {"completion, signed in",
       CompletionInserted{"ls", {}, {}},
       true,
       false,
       {T + "completionInserted"},
       {"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED"}},
      {"translation, signed in",
       TranslationActioned{},
       true,
       false,
       {T + "translationActioned"},
       {"DRIFTQUILL_TERMINAL_TRANSLATION_ACTION"}},
      {"chat message, signed in",
       ChatAddedMessage{"c", "m", 4},
       true,
       false,
       {T + "addChatMessage"},
       {"chat"}},
      {"inline suggestion, signed in", inline_accept, true, false, {T + "inlineShellActioned"}, {"decision"}},
      {"other kinds are metrics only", ChatStart{"c"}, true, false, {"belvaney_startChat"}, {}},
      {"without a code-assistant handle, metrics only",
       CompletionInserted{"ls", {}, {}},
       false,
       false,
       {T + "completionInserted"},
       {}},
      // A user who said no sends nothing, not even in their own name.
      {"opted out, interaction kind", CompletionInserted{"rm -rf ~/secret", {}, {}}, true, true, {}, {}},
      {"opted out, metric kind", UserLoggedIn{}, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    // Marks the migrate report as done, so it can't add a metric to the expected lists.
    f.migrate_flag = true;
    f.signed_in = c.signed_in;
    f.opted_out = c.opted_out;
    f.send(c.ty);
    EXPECT_EQ(f.rec->metric_names(), c.metrics);
    EXPECT_EQ(f.rec->report_kinds(), c.reports);
  }

  // What the inline suggestion carries to the code-assistant service.
  Fixture f;
  f.migrate_flag = true;
  f.send(inline_accept);
  ASSERT_EQ(f.rec->reports.size(), 1u);
  const auto& r = f.rec->reports[0];
  // Throws if the report holds another kind of event, which fails the test here.
  const auto& d = std::get<blvn_driftquill_client::types::UserTriggerDecisionEvent>(r.event.value());
  EXPECT_EQ(d.suggestion_state.as_str(), "ACCEPT");
  // The 9 is the suggested length; the edit buffer length of 3 is not what gets reported as
  // accepted.
  EXPECT_EQ(d.accepted_character_count, 9);
  EXPECT_EQ(d.number_of_recommendations, 2);
  EXPECT_DOUBLE_EQ(d.recommendation_latency_milliseconds, 15.0);
  EXPECT_EQ(r.opt_out_preference.as_str(), "OPTIN");
  // The handle's own user context of this CLI on this system.
  EXPECT_EQ(r.user_context.client_id, "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01");
  EXPECT_EQ(r.user_context.operating_system.as_str(), "LINUX");
  EXPECT_EQ(r.user_context.ide_category.as_str(), "CLI");
  EXPECT_EQ(r.user_context.product, "Driftquill");
}

// Each case sends the same event twice through one fixture, so the second send sees the flag as
// the first one left it. With an old id and the flag at false, the first send yields two metrics
// and the second just one.
TEST(Routes, MigrateReportOnceBeforeTheFirstEvent) {
  // Written in upper case to show that the report carries the id in lower case, as checked below.
  const auto old = *base::parse_uuid("0E6F61A6-3B4E-4D47-9D7A-2F2B8C1D5E02");
  struct Case {
    const char* label;
    std::optional<bool> flag;
    std::optional<base::UuidBytes> old_id;
    bool opted_out;
    std::vector<std::string> first, second;
  };
  const std::string M = "driftquillterminal_migrateOldClientId", E = "belvaney_endChat";
  const Case cases[] = {
      {"old id, flag absent: reported once", false, old, false, {M, E}, {E}},
      {"flag already set", true, old, false, {E}, {E}},
      {"no old id: nothing, ever", false, std::nullopt, false, {E}, {E}},
      {"opted out: the report is dropped for good", false, old, true, {}, {E}},
      {"state store fails: events still go out", std::nullopt, old, false, {E}, {E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    base::log::ScopedCapture logs;
    Fixture f;
    f.migrate_flag = c.flag;
    f.old_id = c.old_id;
    f.opted_out = c.opted_out;
    // Without the code-assistant handle, metrics are the only output to compare.
    f.signed_in = false;
    f.send(core::events::ChatEnd{"c"});
    // The sends run side by side, so they may arrive in either order.
    auto names = f.rec->metric_names();
    std::sort(names.begin(), names.end());
    auto expected = c.first;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& m : f.rec->metrics) {
      if ((*m.metric_data)[0].metric_name == M) {
        EXPECT_EQ((*m.metric_data)[0].metadata->at(1).value, "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e02");
      }
    }
    f.rec->clear();
    // Only the records and the opt-out are reset; `migrate_flag` keeps what the first send stored,
    // which is what the second send tests.
    f.opted_out = false;
    f.send(core::events::ChatEnd{"c"});
    EXPECT_EQ(f.rec->metric_names(), c.second);
    // The capture spans both sends of the case, so the message must be missing from both when the
    // store works.
    EXPECT_EQ(logs.sink().contains(
                  "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event"),
              !c.flag.has_value());
  }
}

// The first build stops at a gate, so the test can act while it is under way: either a second
// caller joins it or it is cancelled.
TEST(ClientCell, BuiltOnceAndACancelledBuildLeavesItEmpty) {
  auto& rt = *runtime();
  struct Case {
    const char* label;
    bool cancel_first;
    int builds;
  };
  const Case cases[] = {
      {"two callers at once share one build", false, 1},
      {"a cancelled build is started again by the next caller", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClientCell cell;
    std::atomic<int> builds{0};
    auto [release, gate] = base::oneshot::channel<bool>();
    // The shared pointer lets the first build move the receiver out, although the factory holds
    // its captures as const.
    auto shared_gate = std::make_shared<std::optional<base::oneshot::Receiver<bool>>>(std::move(gate));
    auto factory = [&builds, shared_gate]() -> base::Task<Client> {
      const int n = ++builds;
      // Only build 1 waits. In the cancelled case the gate is never released, so build 2 must be
      // able to finish without it.
      if (n == 1) {
        auto g = std::move(*shared_gate);
        (void)co_await g->recv();
      }
      Client out;
      // Marks the client with the number of its build, so the test can tell which build the cell
      // kept.
      out.client_id[0] = static_cast<uint8_t>(n);
      co_return out;
    };
    auto got = std::make_shared<std::vector<const Client*>>();
    auto got_mu = std::make_shared<std::mutex>();
    // The captures live in the lambda object and not in the coroutine, so `caller` must outlive
    // the tasks it starts. It is declared before `callers`, and so is destroyed after it.
    auto caller = [&cell, &factory, got, got_mu]() -> base::Task<void> {
      auto built = co_await cell.get(factory);
      std::lock_guard lock(*got_mu);
      got->push_back(built.get());
    };
    base::JoinSet<void> callers(rt);
    callers.spawn(caller());
    // The first build is under way once it took the gate.
    while (builds.load() == 0) std::this_thread::yield();
    if (c.cancel_first) {
      callers.abort_all();
      auto first = base::block_on(rt, callers.join_next());
      // Three things must hold: a task was joined, it ended in an error, and the error is the
      // cancellation.
      ASSERT_TRUE(first && !*first && first->error().is_cancelled());
      EXPECT_FALSE(cell.initialized());
      auto again = base::block_on(rt, cell.get(factory));
      EXPECT_EQ(again->client_id[0], 2);
    } else {
      // The second caller may arrive during the build or after it; one build and one shared
      // pointer are expected either way.
      callers.spawn(caller());
      (void)release.send(true);
      auto all = base::block_on(rt, callers.join_all());
      ASSERT_EQ(all.size(), 2u);
      ASSERT_EQ(got->size(), 2u);
      EXPECT_EQ((*got)[0], (*got)[1]);
    }
    EXPECT_TRUE(cell.initialized());
    EXPECT_EQ(builds.load(), c.builds);
  }
}

// Checks that finished sends leave the pending set as new ones come in, without waiting for a
// drain; otherwise it would grow to 2001 entries here.
TEST(PendingSends, FinishedSendsLeaveAsNewOnesArrive) {
  Fixture f;
  f.migrate_flag = true;
  auto c = f.client();
  auto& rt = *runtime();
  constexpr size_t N = 2000;
  for (size_t i = 0; i < N; ++i) {
    event::AppTelemetryEvent e{core::Event::new_(core::events::ChatStart{"c"})};
    base::block_on(rt, Client::send_event(c, std::move(e)));
  }
  while (f.rec->count() < N) std::this_thread::yield();
  // Everything before this send has finished, so it is the only one left.
  event::AppTelemetryEvent e{core::Event::new_(core::events::ChatStart{"c"})};
  base::block_on(rt, Client::send_event(c, std::move(e)));
  // At most one and not exactly one, since the last send may already have finished.
  EXPECT_LE(pending_sends(), 1u);
  base::block_on(rt, finish_telemetry());
  EXPECT_EQ(pending_sends(), 0u);
}

TEST(PendingSends, TheExitDrainIsCappedAndSaysWhatItDropped) {
  base::log::ScopedCapture logs;
  Fixture f;
  f.migrate_flag = true;
  // Set before the first send, so all 50 block and none can leave the set by finishing.
  f.rec->never = true;
  auto c = f.client();
  auto& rt = *runtime();
  for (int i = 0; i < 50; ++i) {
    event::AppTelemetryEvent e{core::Event::new_(core::events::ChatStart{"c"})};
    base::block_on(rt, Client::send_event(c, std::move(e)));
  }
  EXPECT_EQ(pending_sends(), 50u);
  // The cap is short because the sends can't finish, so the drain has to run into it. The set must
  // be empty afterwards all the same.
  base::block_on(rt, finish_telemetry(base::Duration::from_millis(100)));
  EXPECT_EQ(pending_sends(), 0u);
  bool logged = false;
  for (const auto& ev : logs.sink().events()) {
    if (ev.message != "Telemetry sends still pending at exit, dropped") continue;
    logged = true;
    // Stops the test before the next line dereferences a missing field.
    ASSERT_NE(ev.field("dropped"), nullptr);
    EXPECT_EQ(*ev.field("dropped"), "50");
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(f.rec->count(), 0u);
}

// An answer computed from the old sign-in must not be cached once the cache has been invalidated
// during the check.
TEST(RegionGate, ASignInChangeDuringTheCheckIsNotLost) {
  static std::atomic<int> reads{0};
  // A static keeps its value when the test is repeated in one process.
  reads = 0;
  set_sign_in_source(SignInSource{
      {},
      []() -> base::Task<std::optional<std::string>> {
        // The sign-in changes while the first check reads the region.
        if (++reads == 1) invalidate_telemetry_cache();
        co_return std::string("us-gov-west-1");
      },
  });
  // Drops an answer that an earlier test may have left in the cache.
  invalidate_telemetry_cache();
  auto& rt = *runtime();
  // The first call makes read 1, during which the cache is invalidated, so its answer isn't kept.
  // The second makes read 2 and caches it, and the third is served from the cache.
  EXPECT_FALSE(base::block_on(rt, region_supports_telemetry_cached()));
  EXPECT_FALSE(base::block_on(rt, region_supports_telemetry_cached()));
  EXPECT_FALSE(base::block_on(rt, region_supports_telemetry_cached()));
  EXPECT_EQ(reads.load(), 2);  // the change was seen once, then the answer is cached again
  // Source first, then cache, so that later tests neither use this lambda nor inherit its refusal.
  set_sign_in_source(SignInSource{});
  invalidate_telemetry_cache();
}

}  // namespace
