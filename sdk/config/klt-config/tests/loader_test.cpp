/*
 * Runs the loading path from end to end: given settings, environment variables and profile files
 * go in, and an `SdkConfig` record comes out with values and, for some, their origins. `loader`
 * prepares a loader over in-memory maps, tests chain their settings onto it, and `load` runs it.
 * Profile reads and warnings are counted from captured log events, so a capture must be open
 * before the load it observes. The last tests query the finished record for settings of a named
 * service.
 */
#include "klt_config/loader.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "klt_config/env_service_config.h"
#include "support.h"

namespace {

using klt_config::loader::ConfigLoader;
using klt_config::provider_config::ProviderConfig;
using klt_config_test::run;
using klt_tamber_runtime_api::client::behavior_version::BehaviorVersion;
using klt_tamber_types::timeout::TimeoutConfig;
using klt_types::origin::Origin;
using klt_types::origin::OriginKind;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::FileMap;
using klt_types::os_shim_internal::Fs;
using klt_types::os_shim_internal::VarMap;
using klt_types::sdk_config::SdkConfig;
using Timeout = TimeoutConfig::Timeout;

// `emplace` does not replace an existing entry, so a test that passes its own value for this
// variable keeps it.
ConfigLoader loader(VarMap vars, FileMap files = {}) {
  // Instance metadata is off, so the region and credential chains never leave the machine.
  vars.emplace("KLT_VEXA_METADATA_DISABLED", "true");
  return ConfigLoader().env(Env::from_map(std::move(vars))).fs(Fs::from_map(std::move(files)));
}

// `ADD_FAILURE` does not stop the test, so an empty record is returned to let the caller carry on.
// Tests that expect a failed load use `run` directly instead.
SdkConfig load(ConfigLoader l) {
  auto loaded = run(std::move(l).load());
  if (!loaded) {
    ADD_FAILURE() << base::display(loaded.error());
    return SdkConfig::builder().build();
  }
  return std::move(*loaded);
}

// Uses the full log line, fields included, so callers can search for the error text as well as the
// message.
std::vector<std::string> warnings(const base::log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.level == base::log::Level::Warn) out.push_back(e.line());
  }
  return out;
}

// Takes one "loaded home directory" event as one profile load, so the count depends on that
// wording. The comparison adds 1 on a match and 0 otherwise. Its callers capture at Debug level.
size_t profile_reads(const base::log::CapturingSink& sink) {
  size_t n = 0;
  for (const auto& e : sink.events()) n += e.message == "loaded home directory";
  return n;
}

// Needs a record that has a service configuration, as the optional is dereferenced unchecked.
// `key` is the name in the profile file and `env` the shared variable name.
std::optional<std::string> service_setting(const SdkConfig& c, std::string_view service, std::string_view key,
                                           std::string_view env) {
  return (*c.service_config())->load_config({service, key, env});
}

// With the latest behaviour version and nothing but `HOME` given, this separates what the loader
// fills in by itself (retry, connect timeout, identity cache, sleep, time source) from what must
// stay empty.
TEST(ConfigLoader, ANewestLoaderOverNothingGivesTheDefaultRecord) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const SdkConfig c = load(loader({{"HOME", "/h"}}).behavior_version(BehaviorVersion::latest()));
  EXPECT_FALSE(c.region());
  ASSERT_TRUE(c.retry_config());
  EXPECT_EQ(c.retry_config()->max_attempts(), 3u);
  EXPECT_EQ(c.retry_config()->mode(), klt_tamber_types::retry::RetryMode::Standard);
  ASSERT_TRUE(c.timeout_config());
  // The connect timeout gets a default of 3.1 seconds. The others must be unset, which is a
  // different state from disabled.
  EXPECT_EQ(c.timeout_config()->connect_timeout, Timeout::set(base::Duration::from_millis(3100)));
  EXPECT_TRUE(c.timeout_config()->read_timeout.is_unset());
  EXPECT_TRUE(c.timeout_config()->operation_timeout.is_unset());
  EXPECT_TRUE(c.timeout_config()->operation_attempt_timeout.is_unset());
  EXPECT_TRUE(c.identity_cache());
  EXPECT_FALSE(c.endpoint_url());
  // The endpoint lookup leaves an origin entry even when it finds nothing, marked unknown. The
  // token provider and auth scheme preference get no entry at all in that case.
  ASSERT_EQ(c.config_origins().count("endpoint_url"), 1u);
  EXPECT_EQ(c.origin_of("endpoint_url"), Origin::unknown());
  EXPECT_EQ(c.config_origins().count("token_provider"), 0u);
  EXPECT_EQ(c.config_origins().count("auth_scheme_preference"), 0u);
  EXPECT_FALSE(c.use_fips());
  EXPECT_FALSE(c.use_dual_stack());
  EXPECT_FALSE(c.disable_request_compression());
  EXPECT_FALSE(c.request_min_compression_size_bytes());
  EXPECT_FALSE(c.request_checksum_calculation());
  EXPECT_FALSE(c.response_checksum_validation());
  EXPECT_FALSE(c.account_id_endpoint_mode());
  EXPECT_FALSE(c.auth_scheme_preference());
  EXPECT_FALSE(c.app_name());
  EXPECT_FALSE(c.http_client());
  EXPECT_FALSE(c.stalled_stream_protection_config());
  EXPECT_TRUE(c.sleep_impl());
  ASSERT_TRUE(c.time_source());
  EXPECT_EQ(base::debug(*c.time_source()), "SharedTimeSource(SystemTimeSource)");
  EXPECT_EQ(c.behavior_version(), BehaviorVersion::latest());
  ASSERT_TRUE(c.service_config());
  // The expected text is built from an `Env` without the metadata variable that `loader` adds, so
  // the match also relies on the debug form of `Env` not showing the difference. `profiles: 0`
  // follows from the empty file map.
  EXPECT_EQ(base::debug(**c.service_config()),
            "EnvServiceConfig { env: " + base::debug(Env::from_map({{"HOME", "/h"}})) +
                ", env_config_sections: EnvConfigSections { selected_profile: \"default\", profiles: 0 } }");
  // Many settings consult the profile in one load, and they have to share a single read.
  EXPECT_EQ(profile_reads(capture.sink()), 1u);
  EXPECT_EQ(warnings(capture.sink()), std::vector<std::string>{});
}

TEST(ConfigLoader, IdentityCacheFollowsTheBehaviourVersion) {
  // The cache starts with `v2024_03_28`. Giving no version behaves like the older one, without a
  // cache.
  const std::pair<std::optional<BehaviorVersion>, bool> cases[] = {
      {std::nullopt, false},
      {BehaviorVersion::v2023_11_09(), false},
      {BehaviorVersion::v2024_03_28(), true},
      {BehaviorVersion::v2025_01_17(), true},
      {BehaviorVersion::v2025_08_07(), true},
  };
  for (const auto& [version, cached] : cases) {
    ConfigLoader l = loader({});
    // Setters are called on an rvalue and hand the loader back, so the result has to be assigned
    // to `l` again.
    if (version) l = std::move(l).behavior_version(*version);
    EXPECT_EQ(load(std::move(l)).identity_cache().has_value(), cached) << base::debug(version);
  }
}

TEST(ConfigLoader, TimeoutsKeepWhatTheCallerGaveAndDefaultOnlyTheConnectTimeout) {
  const auto secs = [](uint64_t s) { return Timeout::set(base::Duration::from_secs(s)); };
  const auto default_connect = Timeout::set(base::Duration::from_millis(3100));
  struct Case {
    std::optional<TimeoutConfig> given;
    Timeout connect, read, operation;
  };
  TimeoutConfig read_only;
  read_only.read_timeout = secs(5);
  TimeoutConfig connect_off;
  connect_off.connect_timeout = Timeout::disabled();
  TimeoutConfig connect_one;
  connect_one.connect_timeout = secs(1);
  connect_one.operation_timeout = Timeout::disabled();
  // The default fills the connect timeout just when it is unset; disabled is a choice and is kept.
  // For `read_only` the result is 3.1 seconds to connect and the given 5 seconds to read. An empty
  // `TimeoutConfig` gives the same outcome as none.
  const Case cases[] = {
      {std::nullopt, default_connect, Timeout::unset(), Timeout::unset()},
      {TimeoutConfig(), default_connect, Timeout::unset(), Timeout::unset()},
      {read_only, default_connect, secs(5), Timeout::unset()},
      {connect_off, Timeout::disabled(), Timeout::unset(), Timeout::unset()},
      {connect_one, secs(1), Timeout::unset(), Timeout::disabled()},
      {TimeoutConfig::all_disabled(), Timeout::disabled(), Timeout::disabled(), Timeout::disabled()},
  };
  for (const auto& c : cases) {
    ConfigLoader l = loader({});
    if (c.given) l = std::move(l).timeout_config(*c.given);
    // Taken by value because the record is a temporary that is gone at the end of this statement;
    // a reference into it would dangle.
    const auto got = *load(std::move(l)).timeout_config();
    EXPECT_EQ(got.connect_timeout, c.connect) << base::debug(c.given);
    EXPECT_EQ(got.read_timeout, c.read) << base::debug(c.given);
    EXPECT_EQ(got.operation_timeout, c.operation) << base::debug(c.given);
  }
}

// Bad retry settings fail the load, in contrast to the settings in the next test, which warn and
// stay unset. The last row has two bad values and reports the one for the attempts.
TEST(ConfigLoader, BadRetrySettingsReachTheCaller) {
  struct Case {
    VarMap vars;
    std::string error;
  };
  const Case cases[] = {
      {{{"KLT_MAX_ATTEMPTS", "0"}},
       "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer "
       "greater "
       "than or equal to one.. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
      {{{"KLT_MAX_ATTEMPTS", "three"}},
       "failed to parse max attempts. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
      {{{"KLT_RETRY_MODE", "sometimes"}},
       "invalid retry configuration. source: global environment variable key: `KLT_RETRY_MODE`"},
      {{{"KLT_MAX_ATTEMPTS", "-1"}, {"KLT_RETRY_MODE", "sometimes"}},
       "failed to parse max attempts. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
  };
  for (const auto& c : cases) {
    auto task = loader(c.vars).load();
    auto failed = run(std::move(task));
    ASSERT_FALSE(failed) << c.error;
    EXPECT_EQ(base::display(failed.error()), c.error);

    // A retry configuration given on the loader is used and the variables are not read.
    const auto adaptive = klt_tamber_types::retry::RetryConfig::standard().with_retry_mode(
        klt_tamber_types::retry::RetryMode::Adaptive);
    // The same variables made the load above fail, so a successful load here shows that they were
    // not consulted.
    EXPECT_EQ(load(loader(c.vars).retry_config(adaptive)).retry_config()->mode(),
              klt_tamber_types::retry::RetryMode::Adaptive);
  }
  // The plus sign, surrounding blanks and capitals are accepted on this path too: `+7` gives 7
  // attempts.
  const auto found = load(loader({{"KLT_MAX_ATTEMPTS", "+7"}, {"KLT_RETRY_MODE", " ADAPTIVE "}}));
  EXPECT_EQ(found.retry_config()->max_attempts(), 7u);
  EXPECT_EQ(found.retry_config()->mode(), klt_tamber_types::retry::RetryMode::Adaptive);
}

TEST(ConfigLoader, InvalidSettingsWarnInStepOrderAndStayUnset) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  // The variables are listed as FIPS, auth schemes, compression, but the warnings must come as
  // FIPS, compression, auth schemes. Their order is that of the loader's steps, so moving a step
  // changes this test.
  const SdkConfig c = load(loader({{"KLT_USE_FIPS_ENDPOINT", "1"},
                                   {"KLT_AUTH_SCHEME_PREFERENCE", "a,,b"},
                                   {"KLT_DISABLE_REQUEST_COMPRESSION", "yes"}}));
  EXPECT_FALSE(c.use_fips());
  EXPECT_FALSE(c.auth_scheme_preference());
  EXPECT_FALSE(c.disable_request_compression());
  const auto logged = warnings(capture.sink());
  // Asserted because the checks below index the three lines.
  ASSERT_EQ(logged.size(), 3u);
  // A number is not accepted as a boolean, so `1` does not switch FIPS on.
  EXPECT_NE(logged[0].find("invalid value for FIPS setting err=1 is not a valid boolean"), std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("disable_request_compression"), std::string::npos) << logged[1];
  EXPECT_NE(logged[2].find("Empty name found in `a,,b`."), std::string::npos) << logged[2];
}

// The origin entry tells three outcomes apart: a found URL names its source, a lookup without a
// usable URL is marked unknown, and an ignored lookup leaves no entry.
TEST(ConfigLoader, EndpointUrlAndItsOrigin) {
  struct Case {
    const char* name;
    VarMap vars;
    std::optional<std::string> given;
    std::optional<std::string> url;
    std::optional<Origin> origin;  // nothing: no entry at all
    // Whether the notice about ignored endpoint URLs is expected in the log.
    bool trace;
  };
  const FileMap files = {{"/h/.klt/config", "[default]\nendpoint_url = https://profile.test\n"}};
  // A given URL wins before the ignore setting matters, so its row expects no notice. `TRUE` hides
  // the variable and the profile URL alike. `yes` is not a boolean, so the variable stays in use.
  // An invalid URL in the variable does not fall back to the valid one in the profile.
  const Case cases[] = {
      {"given beats the ignore setting",
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"KLT_ENDPOINT_URL", "https://env.test"}},
       "https://given.test",
       "https://given.test",
       Origin::programmatic(OriginKind::Shared),
       false},
      {"ignored",
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "TRUE"}, {"KLT_ENDPOINT_URL", "https://env.test"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true},
      {"an invalid ignore setting counts as false",
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "yes"}, {"KLT_ENDPOINT_URL", "https://env.test"}},
       std::nullopt,
       "https://env.test",
       Origin::environment_variable(OriginKind::Shared),
       false},
      {"profile", {}, std::nullopt, "https://profile.test", Origin::profile_file(OriginKind::Shared), false},
      {"invalid url",
       {{"KLT_ENDPOINT_URL", "not a url"}},
       std::nullopt,
       std::nullopt,
       Origin::unknown(),
       false},
  };
  for (const auto& c : cases) {
    // Opened anew for each row, so a notice from one row cannot count for the next. Trace level
    // lets the notice through.
    base::log::ScopedCapture capture(base::log::Level::Trace);
    VarMap vars = c.vars;
    // Makes the profile file reachable in all rows, so that the ignored and invalid rows really
    // have a URL to pass over.
    vars["HOME"] = "/h";
    ConfigLoader l = loader(vars, files);
    if (c.given) l = std::move(l).endpoint_url(*c.given);
    const SdkConfig got = load(std::move(l));
    EXPECT_EQ(got.endpoint_url(), c.url) << c.name;
    if (c.origin) {
      ASSERT_EQ(got.config_origins().count("endpoint_url"), 1u) << c.name;
      EXPECT_EQ(got.origin_of("endpoint_url"), *c.origin) << c.name;
    } else {
      EXPECT_EQ(got.config_origins().count("endpoint_url"), 0u) << c.name;
    }
    bool traced = false;
    for (const auto& e : capture.sink().events()) {
      // Matches by logger target and by the start of the message; `|=` remembers a hit while the
      // loop goes on.
      traced |= e.target == "klt_config::loader" &&
                e.message.starts_with(
                    "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in "
                    "the environment will be ignored. NOTE: Endpoint URLs set programmatically "
                    "WILL still be respected");
    }
    EXPECT_EQ(traced, c.trace) << c.name;
  }
}

TEST(ConfigLoader, ProfileOverrideSelectsTheProfileForEveryLookup) {
  // The two profiles disagree on region and FIPS, so a lookup that used the wrong one would show.
  // `services = s` ties the `dev` profile to the section that holds the nested `sso` entry.
  const FileMap files = {{"/h/.klt/config",
                          "[default]\nregion = rd\nuse_fips_endpoint = false\n"
                          "[profile dev]\nregion = rdev\nuse_fips_endpoint = true\nsdk_ua_app_id = app1\n"
                          "services = s\n[services s]\nsso =\n  endpoint_url = https://sso.test\n"}};
  const SdkConfig c =
      load(loader({{"HOME", "/h"}, {"KLT_PROFILE", "default"}}, files).profile_name_override("dev"));
  EXPECT_EQ(c.region()->as_ref(), "rdev");
  EXPECT_EQ(c.use_fips(), true);
  EXPECT_EQ(c.app_name()->as_str(), "app1");
  EXPECT_EQ(service_setting(c, "sso", "endpoint_url", "KLT_ENDPOINT_URL"), "https://sso.test");
  // Neither the `s` section nor the `dev` profile has a URL for `other`, so nothing is found.
  EXPECT_EQ(service_setting(c, "other", "endpoint_url", "KLT_ENDPOINT_URL"), std::nullopt);
}

TEST(ConfigLoader, GivenSettingsSkipTheirLookupsButTheProfileIsStillReadOnce) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const FileMap files = {{"/h/.klt/config", "[default]\nregion = rd\n"}};
  const auto client = klt_config_test::named_client("LoaderClient");
  const SdkConfig c =
      load(loader({{"HOME", "/h"}, {"KLT_USE_FIPS_ENDPOINT", "bad"}, {"KLT_MAX_ATTEMPTS", "0"}}, files)
               .use_fips(false)
               .use_dual_stack(true)
               .region(klt_types::region::Region("given"))
               .retry_config(klt_tamber_types::retry::RetryConfig::standard())
               .app_name(klt_types::app_name::AppName("app"))
               .disable_request_compression(true)
               .request_min_compression_size_bytes(10)
               .endpoint_url("https://given.test")
               .request_checksum_calculation(
                   klt_tamber_types::checksum_config::RequestChecksumCalculation::WhenRequired)
               .response_checksum_validation(
                   klt_tamber_types::checksum_config::ResponseChecksumValidation::WhenRequired)
               .account_id_endpoint_mode(klt_types::endpoint_config::AccountIdEndpointMode::Disabled)
               .auth_scheme_preference(klt_tamber_runtime_api::client::auth::AuthSchemePreference{
                   {klt_tamber_runtime_api::client::auth::AuthSchemeId("sigv4")}})
               .http_client(client));
  // The profile is loaded even with these settings given, because the record's service lookup
  // needs it, as the last check here shows.
  EXPECT_EQ(profile_reads(capture.sink()), 1u);
  EXPECT_EQ(warnings(capture.sink()), std::vector<std::string>{});
  EXPECT_EQ(c.region()->as_ref(), "given");
  EXPECT_EQ(c.use_fips(), false);
  EXPECT_EQ(c.use_dual_stack(), true);
  EXPECT_EQ(c.request_min_compression_size_bytes(), 10u);
  // Checks identity, so a second client with the same name would not pass.
  EXPECT_TRUE(c.http_client()->same_object(client));
  EXPECT_EQ(c.origin_of("auth_scheme_preference"), Origin::programmatic(OriginKind::Shared));
  EXPECT_EQ(base::debug(*c.auth_scheme_preference()),
            "AuthSchemePreference { preference_list: [AuthSchemeId { scheme_id: \"sigv4\" }] }");
  // The service lookup reads the environment and the profile, not the settings given on the
  // loader: it finds `rd` although the record's region is `given`.
  EXPECT_EQ((*c.service_config())->load_config({"x", "region", "KLT_REGION"}), "rd")
      << "the record's lookup holds the profile set";
}

TEST(ConfigLoader, AGivenProviderConfigIsUsedAsItIs) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const ProviderConfig given =
      klt_config_test::config({{"HOME", "/h"}}, {{"/h/.klt/config", "[default]\nregion = from-given\n"}})
          .with_http_client(klt_config_test::named_client("ProviderClient"));
  // Loads the profile before the loader sees the configuration. The capture is already open, so
  // this is the one read counted at the end, and a second read by the loader would make it two.
  ASSERT_NE(run(given.profile()), nullptr);
  const auto client = klt_config_test::named_client("LoaderClient");
  // Both sides bring a region source and a client. The region comes from the given configuration,
  // but the client from the loader.
  const SdkConfig c = load(loader({{"KLT_REGION", "ignored"}}).provider_config(given).http_client(client));
  EXPECT_EQ(c.region()->as_ref(), "from-given") << "the loader's env is not applied to a given configuration";
  EXPECT_TRUE(c.http_client()->same_object(client)) << "the record takes the loader's client";
  EXPECT_EQ(profile_reads(capture.sink()), 1u) << "the given configuration's loaded profile is reused";
}

TEST(ConfigLoader, CredentialsAreTheCallersTheDefaultChainOrNone) {
  const auto resolver =
      klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(klt_config_test::NoIdentity());
  // With no provider given, the record gets the default chain, recognised here by its debug name.
  const SdkConfig defaulted = load(loader({}));
  ASSERT_TRUE(defaulted.credentials_provider());
  EXPECT_NE(base::debug(*defaulted.credentials_provider()).find("DefaultCredentialsChain"),
            std::string::npos);
  // `no_credentials` comes after a provider was set and has to undo it, leaving neither that
  // provider nor the default chain.
  EXPECT_FALSE(load(loader({}).credentials_provider(resolver).no_credentials()).credentials_provider());
  const SdkConfig c = load(loader({}).credentials_provider(resolver).token_provider(resolver));
  ASSERT_TRUE(c.credentials_provider());
  // The resolver must be passed through unwrapped: the same object with the same cache partition.
  EXPECT_TRUE(c.credentials_provider()->same_object(resolver));
  EXPECT_EQ(c.credentials_provider()->cache_partition(), resolver.cache_partition());
  EXPECT_EQ(c.origin_of("token_provider"), Origin::programmatic(OriginKind::Shared));
}

TEST(EnvServiceConfig, ServiceSpecificBeforeSharedBeforeProfile) {
  const FileMap files = {{"/h/.klt/config",
                          "[default]\nendpoint_url = https://profile.test\nservices = s\n"
                          "[services s]\nmy-service =\n  endpoint_url = https://section.test\n"}};
  struct Case {
    VarMap vars;
    std::optional<std::string> url;
  };
  // From `My Service` the lookup derives the variable suffix `_MY_SERVICE` and the section name
  // `my-service`. The order is service variable, shared variable, services section, then the plain
  // profile key. `\xff` is not valid UTF-8 and is passed over like a missing variable, so that row
  // ends at the section.
  const Case cases[] = {
      {{{"KLT_ENDPOINT_URL_MY_SERVICE", "https://service-env.test"},
        {"KLT_ENDPOINT_URL", "https://env.test"}},
       "https://service-env.test"},
      {{{"KLT_ENDPOINT_URL", "https://env.test"}}, "https://env.test"},
      {{{"KLT_ENDPOINT_URL", "\xff"}}, "https://section.test"},
      {{}, "https://section.test"},
  };
  for (const auto& c : cases) {
    VarMap vars = c.vars;
    vars["HOME"] = "/h";
    const SdkConfig got = load(loader(vars, files));
    EXPECT_EQ(service_setting(got, "My Service", "endpoint_url", "KLT_ENDPOINT_URL"), c.url);
  }
  // `Other` has no section of its own, so the lookup falls through to the profile's own
  // `endpoint_url`. A key found nowhere gives no value.
  const SdkConfig other = load(loader({{"HOME", "/h"}}, files));
  EXPECT_EQ(service_setting(other, "Other", "endpoint_url", "KLT_ENDPOINT_URL"), "https://profile.test");
  EXPECT_EQ(service_setting(other, "Other", "nothing", "KLT_NOTHING"), std::nullopt);
}

TEST(EnvServiceConfig, TheRecordNeverShowsProfileValues) {
  const SdkConfig c = load(
      loader({{"HOME", "/h"}}, {{"/h/.klt/credentials", "[default]\nklt_secret_access_key = s3cr3t\n"}}));
  // Proves first that the value was loaded and can be reached; without this, its absence from the
  // debug text would show nothing.
  EXPECT_EQ(service_setting(c, "x", "klt_secret_access_key", "KLT_SECRET_ACCESS_KEY"), "s3cr3t");
  const std::string shown = base::debug(c);
  EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
  // In place of values, the debug form gives the selected profile name and the number of profiles.
  EXPECT_NE(shown.find("EnvConfigSections { selected_profile: \"default\", profiles: 1 }"), std::string::npos)
      << shown;
}

}  // namespace
