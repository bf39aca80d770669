/*
 * Checks the list of default plugins a client starts from: its order, what its layers and
 * components hold, and how the behavior version changes it. plugins_for builds the list under one
 * fixed partition name, and name_of tells plugins apart by the builder they contribute. For the
 * validator tests, validate puts a client's own layer behind the defaults, applies everything to a
 * fresh bag and hands the resulting builder and bag to one of two validators. The resolver test at
 * the end stands apart and performs real lookups through the system.
 */
#include "klt_tamber_runtime/client/defaults.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "klt_tamber_runtime/client/dns.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace defaults = klt_tamber_runtime::client::defaults;
using api::behavior_version::BehaviorVersion;
using api::runtime_plugin::PluginOrder;
using api::runtime_plugin::RuntimePlugins;
using api::runtime_plugin::SharedRuntimePlugin;
using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;
using klt_tamber_types::retry::RetryConfig;
using klt_tamber_types::timeout::TimeoutConfig;

// A plugin is identified by the name of the components builder it returns when given an empty one.
// The name is copied into a string before the temporary that holds the builder goes away.
std::string name_of(const SharedRuntimePlugin& p) {
  return std::string(p->runtime_components(api::runtime_components::empty_runtime_components_builder())
                         .get()
                         .builder_name());
}

// The partition name has to be filled in, because default_plugins ends the process without it.
// Passing nullopt leaves the behavior version unset.
std::vector<SharedRuntimePlugin> plugins_for(std::optional<BehaviorVersion> v) {
  defaults::DefaultPluginInputs in;
  in.retry_partition_name = "defaults-test";
  in.behavior_version = v;
  return defaults::default_plugins(std::move(in));
}

TEST(DefaultPlugins, ComeInTheirOrderAndContentLengthSortsLast) {
  auto list = plugins_for(std::nullopt);
  std::vector<std::string> names;
  std::vector<PluginOrder> orders;
  for (const auto& p : list) {
    names.push_back(name_of(p));
    orders.push_back(p->order());
  }
  // Other tests pick plugins by these positions (0 for the HTTP client, 1 for the identity cache,
  // 7 for stalled stream protection), so a change of order here must be carried over to them.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "default_http_client_plugin", "default_identity_cache_plugin", "default_retry_config_plugin",
                "default_sleep_impl_plugin", "default_time_source_plugin", "default_timeout_config_plugin",
                "EnforceContentLength", "default_stalled_stream_protection_config_plugin"}));
  // Index 6 is EnforceContentLength, second to last as listed. Its Overrides order is what moves
  // it behind index 7 once RuntimePlugins has sorted the list.
  EXPECT_EQ(orders[6], PluginOrder::Overrides);
  for (size_t i : {0, 1, 2, 3, 4, 5, 7}) EXPECT_EQ(orders[i], PluginOrder::Defaults) << names[i];
  auto sorted = RuntimePlugins().with_client_plugins(list);
  EXPECT_EQ(name_of(sorted.client_plugins().back()), "EnforceContentLength");

  // What the layers hold, as a client's bag sees it.
  ConfigBag bag;
  auto builder = sorted.apply_client_configuration(bag);
  ASSERT_TRUE(builder.has_value()) << base::debug(builder.error());
  // The debug text pins all the printed settings at once. max_attempts counts the first try, so 1
  // means that the defaults do not retry.
  EXPECT_EQ(base::debug(*bag.load<RetryConfig>()),
            "RetryConfig { mode: Standard, max_attempts: 1, initial_backoff: 1s, max_backoff: 20s, "
            "reconnect_mode: ReconnectOnTransientError, use_static_exponential_base: false }");
  EXPECT_EQ(bag.load<klt_tamber_runtime::client::retries::strategy::RetryPartition>()->name(),
            "defaults-test");
  EXPECT_EQ(*bag.load<TimeoutConfig>(), TimeoutConfig::all_disabled());
  EXPECT_TRUE(builder->sleep_impl().has_value());
  EXPECT_TRUE(builder->time_source().has_value());
  // rfind with position 0 is a prefix test, so the settings printed inside the cache are left
  // open.
  EXPECT_EQ(base::debug(*builder->identity_cache()).rfind("SharedIdentityCache(LazyCache {", 0), 0u);
  EXPECT_TRUE(builder->validate_base_client_config(bag).has_value());
}

TEST(DefaultPlugins, TheBehaviourVersionChoosesTheStackAndUploadProtection) {
  struct Case {
    std::optional<BehaviorVersion> version;
    std::string stack;
    bool upload;
  };
  const Case cases[] = {
      {std::nullopt, "1.x", true},
      {BehaviorVersion::v2023_11_09(), "0.x", false},
      {BehaviorVersion::v2024_03_28(), "0.x", true},
      {BehaviorVersion::v2025_01_17(), "1.x", true},
      {BehaviorVersion::v2025_08_07(), "1.x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? base::debug(*c.version) : "none");
    auto list = plugins_for(c.version);
    ASSERT_EQ(list.size(), 8u);
    auto http = list[0]->runtime_components(api::runtime_components::empty_runtime_components_builder());
    auto client = http.get().http_client();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ((*client)->connector_metadata()->version, c.stack);
    auto layer = list[7]->config();
    ASSERT_TRUE(layer.has_value());
    // Only the first flag varies with the version. The second flag and the five seconds are the
    // same in every row.
    EXPECT_EQ(*layer->load<StalledStreamProtectionConfig>(),
              StalledStreamProtectionConfig(c.upload, true, base::Duration::from_secs(5)));
  }
}

// same_object compares the identity of the two plugins at index 1, while the debug texts compare
// what their caches contain. Both checks together show equal settings in separate objects.
TEST(DefaultPlugins, EachCallMakesItsOwnIdentityCache) {
  auto cache_of = [](const std::vector<SharedRuntimePlugin>& l) {
    return base::debug(l[1]->runtime_components(api::runtime_components::empty_runtime_components_builder())
                           .get()
                           .identity_cache());
  };
  auto a = plugins_for(std::nullopt);
  auto b = plugins_for(std::nullopt);
  EXPECT_FALSE(a[1].same_object(b[1]));
  EXPECT_EQ(cache_of(a), cache_of(b));  // alike, but two objects
}

// The client's own settings after the defaults, optionally without the default sleep.
struct Client {
  // When set, validate drops default_sleep_impl_plugin from the list, so the validator sees a
  // builder without a sleep from the defaults.
  bool remove_sleep = false;
  // Writes into the client's layer; an empty function leaves that layer empty.
  std::function<void(Layer&)> own;
};

// The client's layer comes after the defaults, so what it stores or unsets takes precedence when
// the validator loads from the bag. Failure to apply the plugins is fatal here, which means that
// an error returned to the test comes from the validator.
base::Result<void, base::BoxError> validate(const Client& c,
                                            decltype(&defaults::validate_retry_config) validator) {
  std::vector<SharedRuntimePlugin> list;
  for (auto& p : plugins_for(std::nullopt)) {
    if (c.remove_sleep && name_of(p) == "default_sleep_impl_plugin") continue;
    list.push_back(p);
  }
  Layer own("client");
  if (c.own) c.own(own);
  auto plugins = RuntimePlugins().with_client_plugins(list).with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_config(std::move(own).freeze()));
  ConfigBag bag;
  auto builder = plugins.apply_client_configuration(bag);
  if (!builder) base::fatal("plugins apply");
  return validator(*builder, bag);
}

TEST(DefaultPlugins, ValidatorsRefuseWhatCannotWork) {
  const std::string retry_sleep =
      "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the "
      "config, or disable retries.";
  const std::string timeout_sleep =
      "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the "
      "config, or disable timeouts.";
  // The returned function runs later, inside validate, so it holds n by value.
  auto attempts = [](uint32_t n) {
    return [n](Layer& l) {
      RetryConfig c = RetryConfig::standard();
      c.with_max_attempts(n);
      l.store_put(c);
    };
  };
  auto timeouts = [](TimeoutConfig t) { return [t](Layer& l) { l.store_put(t); }; };
  TimeoutConfig connect_only;
  // A single time-out that is set is enough to make a sleep necessary.
  connect_only.connect_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(1));
  // One time-out is explicitly disabled and the others stay unset; neither state needs a sleep.
  TimeoutConfig disabled_and_unset;
  disabled_and_unset.read_timeout = TimeoutConfig::Timeout::disabled();
  struct Case {
    std::string name;
    Client client;
    bool retry;        // which validator
    std::string text;  // empty: passes
  };
  // The client column is {remove_sleep, own}. For example, {true, attempts(3)} drops the sleep and
  // asks for three attempts, which the retry validator refuses, while attempts(1) passes because
  // no retry has to wait. mark_unset hides the default in the layer below, so the validator finds
  // no config at all.
  const Case cases[] = {
      {"defaults retry", {}, true, ""},
      {"three attempts, no sleep", {true, attempts(3)}, true, retry_sleep},
      {"three attempts with sleep", {false, attempts(3)}, true, ""},
      {"one attempt, no sleep", {true, attempts(1)}, true, ""},
      {"retry config removed",
       {false, [](Layer& l) { l.mark_unset<RetryConfig>(); }},
       true,
       "The default retry config was removed, and no other config was put in its place."},
      {"defaults timeouts", {true, {}}, false, ""},
      {"connect time-out, no sleep", {true, timeouts(connect_only)}, false, timeout_sleep},
      {"connect time-out with sleep", {false, timeouts(connect_only)}, false, ""},
      {"disabled and unset, no sleep", {true, timeouts(disabled_and_unset)}, false, ""},
      {"timeout config removed",
       {false, [](Layer& l) { l.mark_unset<TimeoutConfig>(); }},
       false,
       "The default timeout config was removed, and no other config was put in its place."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out =
        validate(c.client, c.retry ? defaults::validate_retry_config : defaults::validate_timeout_config);
    if (c.text.empty()) {
      EXPECT_TRUE(out.has_value()) << out.error().display();
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().display(), c.text);
    }
  }
}

// The missing name ends the process instead of returning an error, hence a death test. GoogleTest
// runs suites whose names end in DeathTest ahead of the others, before other tests start threads.
TEST(DefaultPluginsDeathTest, RequireARetryPartitionName) {
  EXPECT_DEATH(defaults::default_plugins(defaults::DefaultPluginInputs{}),
               "retry_partition_name is required");
}

TEST(SystemDnsResolver, LiteralsAnswerThemselvesAndUnknownNamesFail) {
  klt_tamber_runtime::client::dns::SystemDnsResolver resolver;
  EXPECT_EQ(base::debug(resolver), "SystemDnsResolver");
  // run blocks until the lookup has finished, so the captured resolver and the text behind the
  // name view stay valid throughout.
  auto run = [&](std::string_view name) { return harness::run(resolver.resolve_dns(name).get_async()); };
  for (std::string literal : {"127.0.0.1", "::1"}) {
    auto out = run(literal);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(*out, std::vector<std::string>{literal});
  }
  // Reserved for names that never resolve.
  auto bad = run("no-such-host.invalid");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "failed to perform DNS lookup");
  // The displayed text is the same general sentence for a failed lookup, so the underlying reason
  // must be reachable as the source.
  EXPECT_NE(bad.error().source(), nullptr);
}

}  // namespace
