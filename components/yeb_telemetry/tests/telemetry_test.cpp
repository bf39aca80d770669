#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "base/async/oneshot.h"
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
  std::map<std::string, Json> settings;
  std::map<std::string, Json> state;
  bool state_fails = false;
  int writes = 0;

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
          if (state_fails) return base::err(base::BoxError(base::IoError::from_errno(EIO)));
          state[std::string(k)] = v;
          return {};
        },
    };
  }
};

yeb_os_shim::env::Env env_of(std::map<std::string, std::string> vars) {
  return yeb_os_shim::env::Env::from_fake(std::move(vars));
}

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
    if (c.enabled) s.settings["telemetry.enabled"] = *c.enabled;
    EXPECT_EQ(util::telemetry_is_disabled_inner(env_of(c.env), s.settings_view()), c.off)
        << (c.enabled ? c.enabled->dump() : "unset");
  }
}

TEST(ClientId, Rule) {
  const std::string A = "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01";
  const std::string B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto text = [](const base::UuidBytes& b) { return base::uuid_to_string(b); };
  {
    // Off: the fixed id, and nothing read or written.
    Stores s;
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
    s.state["telemetryClientId"] = "7C9E6679742540DE944BE07FC1F90AE7";
    EXPECT_EQ(text(util::get_client_id_inner(env_of({{"Y_TELEMETRY_CLIENT_ID", " " + B}}), s.settings_view(),
                                             s.state_view())),
              B);
    EXPECT_EQ(s.writes, 0);
  }
  {
    Stores s;  // the old settings id moves into the state, lower-case hyphenated
    s.settings["telemetryClientId"] = "{0E6F61A6-3B4E-4D47-9D7A-2F2B8C1D5E01}";
    s.state["telemetryClientId"] = "not an id";
    EXPECT_EQ(text(util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view())), A);
    EXPECT_EQ(s.state["telemetryClientId"], A);
    EXPECT_TRUE(s.settings.count("telemetryClientId"));
  }
  {
    Stores s;  // nothing anywhere: a new version-4 id, stored
    const auto id = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
    EXPECT_EQ(s.state["telemetryClientId"], text(id));
    EXPECT_EQ(text(util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view())), text(id));
  }
  {
    Stores s;  // the store fails: a different new id every time
    s.state_fails = true;
    const auto first = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    const auto second = util::get_client_id_inner(env_of({}), s.settings_view(), s.state_view());
    EXPECT_NE(first, second);
  }
}

// ---- emitter, gate and pending sends ----

std::shared_ptr<base::Runtime> runtime() {
  static auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  return rt;
}

struct Recording : Route {
  std::mutex mu;
  std::vector<std::string> events;
  std::optional<base::oneshot::Receiver<bool>> hold;
  base::Task<void> send(event::AppTelemetryEvent e) override {
    std::optional<base::oneshot::Receiver<bool>> h;
    {
      std::lock_guard lock(mu);
      h.swap(hold);
    }
    if (h) (void)co_await h->recv();
    std::lock_guard lock(mu);
    events.push_back(base::debug(e));
  }
  size_t count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

std::atomic<int> g_region_reads{0};
std::string g_region;

TEST(Pipeline, EmitterGateAndPendingSends) {
  auto route = std::make_shared<Recording>();
  set_route(route);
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
  auto emit = [&] {
    auto event = core::Event::new_(core::events::UserLoggedIn{});
    auto sending = core::send_event(std::move(event));
    return base::block_on(rt, std::move(sending));
  };

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before the sink is installed the event is dropped at once.
  EXPECT_FALSE(emit());
  init_global_telemetry_emitter();
  EXPECT_DEATH(init_global_telemetry_emitter(), "The global telemetry emitter can only be initialized once");

  // The emitter fills in the start URL; the route gets it as a background send.
  g_region = "US-GOV-EAST-1";  // not refused: the comparison is exact
  auto [release, held] = base::oneshot::channel<bool>();
  route->hold = std::move(held);
  EXPECT_TRUE(emit());
  EXPECT_EQ(route->count(), 0u);  // still held
  (void)release.send(true);
  base::block_on(rt, finish_telemetry());
  ASSERT_EQ(route->count(), 1u);
  EXPECT_NE(route->events[0].find("credential_start_url: Some(\"https://start.example/start\")"),
            std::string::npos)
      << route->events[0];
  EXPECT_NE(route->events[0].find("ty: UserLoggedIn"), std::string::npos) << route->events[0];

  // The decision is cached until the sign-in changes.
  g_region = "us-gov-west-1";
  EXPECT_TRUE(emit());
  EXPECT_EQ(g_region_reads.load(), 1);
  ASSERT_TRUE(core::set_on_auth_change(&invalidate_telemetry_cache));
  EXPECT_FALSE(core::set_on_auth_change(&invalidate_telemetry_cache));
  core::on_auth_change();
  EXPECT_TRUE(emit());
  EXPECT_TRUE(emit());
  base::block_on(rt, finish_telemetry());
  EXPECT_EQ(g_region_reads.load(), 2);
  EXPECT_EQ(route->count(), 2u);  // the refused region sent nothing
}

}  // namespace
