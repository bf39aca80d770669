/*
 * Checks that a provider configuration reads its profile files lazily, at most once per shared
 * cell, and that copies see the same result. Copies share the cell until the files or profile name
 * are overridden, which gives the new object a fresh, unloaded one. A failed load is kept as well,
 * so later calls get the stored error rather than another attempt. Loads are counted through
 * captured log messages, and client_config is tested as a snapshot that reads whatever is loaded
 * without starting a load itself.
 */
#include "klt_config/provider_config.h"

#include <gtest/gtest.h>

#include "base/async/join_set.h"
#include "base/log.h"
#include "klt_config/env_service_config.h"
#include "klt_config/region.h"
#include "support.h"

namespace {

using klt_config::provider_config::ProviderConfig;
using klt_config_test::config;
using klt_config_test::run;
using klt_runtime::env_config::file::EnvConfigFile;
using klt_runtime::env_config::file::EnvConfigFileKind;
using klt_runtime::env_config::file::EnvConfigFiles;

// Counts loads by a message logged once per load, so each test must install its capture before the
// first profile call.
size_t loads(const base::log::CapturingSink& sink) {
  size_t n = 0;
  for (const auto& e : sink.events()) n += e.message == "loaded home directory";
  return n;
}

// The two profiles have different regions, so the region read back tells which profile was
// selected.
const klt_types::os_shim_internal::FileMap FILES = {
    {"/h/.klt/config", "[profile a]\nregion = ra\n[default]\nregion = rd\n"}};

TEST(ProviderConfig, ClonesShareOneLoad) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const ProviderConfig c = config({{"HOME", "/h"}}, FILES);
  const ProviderConfig clone = c;
  // Making a copy must not start a load.
  EXPECT_EQ(c.loaded_profile(), nullptr);
  EXPECT_EQ(*run(c.profile())->get("region"), "rd");
  EXPECT_EQ(*run(clone.profile())->get("region"), "rd");
  // Keeps the result; with only a profile name it loads again on first use.
  const ProviderConfig same = ProviderConfig(clone).with_profile_config(std::nullopt, std::nullopt);
  EXPECT_NE(same.loaded_profile(), nullptr);
  const ProviderConfig named = ProviderConfig(clone).with_profile_config(std::nullopt, "a");
  EXPECT_EQ(named.loaded_profile(), nullptr);
  EXPECT_EQ(*run(named.profile())->get("region"), "ra");
  // Replacing only the files must not drop the earlier name: the new text has no default profile,
  // so `rc` can come only through the retained `a`.
  const ProviderConfig files = ProviderConfig(named).with_profile_config(
      EnvConfigFiles::of({EnvConfigFile::contents(EnvConfigFileKind::Config, "[profile a]\nregion = rc\n")}),
      std::nullopt);
  EXPECT_EQ(*run(files.profile())->get("region"), "rc") << "the profile name override is kept";
  // One load for the original and its clone together, one for the new name and one for the new
  // files. The copy made with no overrides adds none.
  EXPECT_EQ(loads(capture.sink()), 3u);
  EXPECT_EQ(base::debug(files).find("region = rc"), std::string::npos) << base::debug(files);
}

TEST(ProviderConfig, ConcurrentFirstCallsLoadOnceAndWarnOnce) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // The second line of the file has no equals sign, so parsing fails and every caller must see
  // null.
  const ProviderConfig c =
      config({{"HOME", "/h"}, {"KLT_CONFIG_FILE", "/bad"}}, {{"/bad", "[default]\nno equals\n"}});
  base::JoinSet<bool> set(klt_config_test::rt());
  for (int i = 0; i < 8; ++i) {
    // The clone is a by-value parameter, which keeps it in the coroutine frame until the task
    // ends. A capture would be destroyed with the temporary lambda while the task might still be
    // running.
    set.spawn([](ProviderConfig clone) -> base::Task<bool> {
      auto task = clone.profile();
      co_return co_await std::move(task) == nullptr;
    }(c));
  }
  for (int i = 0; i < 8; ++i) {
    auto joined = run(set.join_next());
    // The outer level says that a task was left to join, the inner one that it finished with a
    // value.
    ASSERT_TRUE(joined && joined->has_value());
    EXPECT_TRUE(**joined);
  }
  EXPECT_EQ(loads(capture.sink()), 1u);
  std::vector<std::string> warnings;
  for (const auto& e : capture.sink().events()) {
    // Other components write to the same capture, so only this target's events are kept.
    if (e.target == "klt_config::provider_config") warnings.push_back(e.line());
  }
  // Comparing the whole list proves both the text and that eight callers produced a single
  // warning.
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "WARN klt_config::provider_config: failed to parse profile err=could not parse profile "
                "file: error parsing /bad on line 2:\n  Expected an '=' sign defining a property "
                "(ParseError(EnvConfigParseError { location: Location { line_number: 2, path: \"/bad\" }, "
                "message: \"Expected an '=' sign defining a property\" }))"});
  // profile() reduces a failure to null, while try_profile() exposes the stored error. The load
  // count staying at one shows that it came from the cell.
  auto outcome = run(c.try_profile());
  ASSERT_TRUE(std::holds_alternative<klt_runtime::env_config::error::EnvConfigFileLoadError>(*outcome));
  EXPECT_EQ(loads(capture.sink()), 1u);
}

TEST(ProviderConfig, HttpClientIsSharedAndKeepsTheLoadedProfile) {
  const ProviderConfig c = config({{"HOME", "/h"}}, FILES);
  EXPECT_FALSE(c.http_client());
  EXPECT_NE(base::debug(c).find("http_client: None"), std::string::npos) << base::debug(c);
  ASSERT_NE(run(c.profile()), nullptr);
  const auto client = klt_config_test::named_client("RecordingClient");
  const ProviderConfig with = ProviderConfig(c).with_http_client(client);
  ASSERT_TRUE(with.http_client());
  // Compares identity, since an equal but separate client would not share its state.
  EXPECT_TRUE(with.http_client()->same_object(client));
  const ProviderConfig clone = with;
  EXPECT_TRUE(clone.http_client()->same_object(client));
  EXPECT_NE(with.loaded_profile(), nullptr) << "the client leaves the profile cell shared";
  EXPECT_NE(base::debug(with).find("http_client: Some(SharedHttpClient { selector: RecordingClient })"),
            std::string::npos)
      << base::debug(with);
}

TEST(ProviderConfig, SelectedProfile) {
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    std::optional<std::string> override_name;
    std::string selected;
  };
  // An empty variable is a real selection of the empty name, not a fallback. A value that is not
  // valid UTF-8 is treated as unset, and an explicit override beats the variable.
  const Case cases[] = {
      {{}, std::nullopt, "default"},
      {{{"KLT_PROFILE", ""}}, std::nullopt, ""},
      {{{"KLT_PROFILE", "\xFF"}}, std::nullopt, "default"},
      {{{"KLT_PROFILE", "a"}}, std::nullopt, "a"},
      {{{"KLT_PROFILE", "a"}}, "b", "b"},
  };
  for (const auto& c : cases) {
    auto pc = config(c.vars).with_profile_config(std::nullopt, c.override_name);
    // No files exist here, yet the pointer is not null: missing files give an empty set that still
    // carries the selected name, unlike a parse failure.
    EXPECT_EQ(run(pc.profile())->selected_profile(), c.selected);
  }
}

}  // namespace

namespace {

TEST(ProviderConfig, ClientConfigCarriesWhatProvidersNeedAndNeverLoads) {
  using klt_tamber_runtime_api::client::behavior_version::BehaviorVersion;
  // The cast is unchecked and relies on client_config storing this exact type. Returning by value
  // copies the sections, so the result stays usable after a temporary config is gone.
  const auto sections_of = [](const klt_types::sdk_config::SdkConfig& c) {
    return static_cast<const klt_config::env_service_config::EnvServiceConfig&>(**c.service_config())
        .env_config_sections();
  };
  const ProviderConfig fresh = config({{"HOME", "/h"}}, FILES);
  const auto before = fresh.client_config();
  EXPECT_EQ(fresh.loaded_profile(), nullptr) << "client_config never loads";
  EXPECT_EQ(sections_of(before).selected_profile(), "default");
  // Before any load the client gets an empty placeholder set, so lookups find nothing instead of
  // failing.
  EXPECT_EQ(sections_of(before).profile_count(), 0u);
  EXPECT_EQ(before.use_fips(), false);
  EXPECT_EQ(before.use_dual_stack(), false);
  EXPECT_EQ(before.retry_config()->max_attempts(), 3u);
  EXPECT_EQ(before.retry_config()->initial_backoff(), base::Duration::from_secs(1));
  EXPECT_EQ(before.retry_config()->max_backoff(), base::Duration::from_secs(20));
  EXPECT_EQ(before.behavior_version(), BehaviorVersion::v2025_08_07());
  // Settings that were not given stay unset rather than receiving an invented value, so the client
  // can tell them from explicit choices.
  EXPECT_FALSE(before.region());
  EXPECT_FALSE(before.http_client());
  EXPECT_TRUE(before.sleep_impl());
  EXPECT_FALSE(before.endpoint_url());
  EXPECT_FALSE(before.timeout_config());
  EXPECT_FALSE(before.credentials_provider());
  EXPECT_TRUE(before.config_origins().empty());

  ProviderConfig loaded = ProviderConfig(fresh).with_http_client(klt_config_test::named_client("C"));
  ASSERT_NE(run(loaded.profile()), nullptr);
  // Set after the load, and the two profiles counted below show that these setters keep the loaded
  // result.
  loaded.set_region(klt_types::region::Region("r1")).set_use_fips(true);
  const auto after = loaded.client_config();
  EXPECT_EQ(sections_of(after).profile_count(), 2u);
  EXPECT_EQ(*sections_of(after).get("region"), "rd");
  // The profile says `rd`, so `r1` proves that the region comes from the setter and not from the
  // file.
  EXPECT_EQ(after.region()->as_ref(), "r1");
  EXPECT_EQ(after.use_fips(), true);
  EXPECT_TRUE(after.http_client()->same_object(*loaded.http_client()));

  const ProviderConfig failed = config({{"KLT_CONFIG_FILE", "/bad"}}, {{"/bad", "[default]\nno equals\n"}});
  EXPECT_EQ(run(failed.profile()), nullptr);
  // A failed load looks the same to a client as no load: an empty set.
  EXPECT_EQ(sections_of(failed.client_config()).profile_count(), 0u);

  // Without a sleep implementation the client config must leave it unset, not substitute a
  // default.
  const ProviderConfig no_sleep =
      ProviderConfig::init(klt_tamber_async::time::default_time_source(), std::nullopt);
  EXPECT_FALSE(no_sleep.client_config().sleep_impl());
}

}  // namespace
