/*
 * Checks how runtime plugins are ordered, shared, rendered and applied, using a configurable test
 * plugin whose copies share one call counter. The list tests add plugins in mixed order and read
 * the resulting sequence back through their labels. The application test then follows that
 * sequence into its two effects: config layers pushed onto a bag, and component builders merged
 * into one result. In both, what a later plugin sets wins over an earlier one, so list position
 * decides the outcome.
 */
#include "klt_tamber_runtime_api/client/runtime_plugin.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using namespace klt_tamber_runtime_api::client::runtime_plugin;
using klt_tamber_types::config_bag::Layer;

struct Region {
  static constexpr std::string_view TYPE_PATH = "klt_types::region::Region";
  std::string name;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Region").field(name).finish(); }
};

// A plugin known by its label, with an order, a layer setting the region, and its own builder.
struct Plugin : RuntimePlugin {
  std::string label;
  std::optional<PluginOrder> ord;
  std::optional<std::string> region;
  std::shared_ptr<const runtime_components::RuntimeComponentsBuilder> components;
  // Held through a pointer so that the const order() can count, and so that a test can still read
  // the count after the plugin has been moved into a handle.
  std::shared_ptr<int> order_calls = std::make_shared<int>(0);

  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  PluginOrder order() const override {
    ++*order_calls;
    // An unset order counts as Overrides, which is why "unstated" lands between "defaults" and
    // "nested" in the sorting cases.
    return ord.value_or(PluginOrder::Overrides);
  }
  std::optional<FrozenLayer> config() const override {
    // Without a region there is no layer at all, rather than an empty one, so the plugin adds
    // nothing to the bag's layer count.
    if (!region) return std::nullopt;
    Layer l(label);
    l.store_put(Region{*region});
    return std::move(l).freeze();
  }
  CowBuilder runtime_components(const runtime_components::RuntimeComponentsBuilder& current) const override {
    // The plugin's own builder is returned without a look at `current`; combining it with what
    // earlier plugins gave is left to the caller.
    if (components) return *components;
    return RuntimePlugin::runtime_components(current);
  }
};

Plugin plugin(std::string label, std::optional<PluginOrder> order) {
  Plugin p;
  p.label = std::move(label);
  p.ord = order;
  return p;
}

std::string labels(const std::vector<SharedRuntimePlugin>& list) {
  std::string out;
  // Dereferencing prints the plugin's bare label; formatting the handle itself would give
  // "SharedRuntimePlugin(label)".
  for (const auto& p : list) out += (out.empty() ? "" : " ") + base::debug(*p);
  return out;
}

TEST(RuntimePlugins, InsertionKeepsListsSortedAndStable) {
  using O = PluginOrder;
  struct Case {
    std::vector<std::pair<std::string, std::optional<O>>> added;
    std::string expected;
  };
  // Equal orders keep their adding sequence. In the first case b goes ahead of a, c follows a, and
  // d goes after b but ahead of a, giving "b d a c".
  const Case cases[] = {
      {{{"a", O::Overrides}, {"b", O::Defaults}, {"c", O::Overrides}, {"d", O::Defaults}}, "b d a c"},
      {{{"p1", O::Overrides},
        {"p2", O::Defaults},
        {"p3", O::Overrides},
        {"p4", O::NestedComponents},
        {"p5", O::Defaults}},
       "p2 p5 p1 p3 p4"},
      {{{"nested", O::NestedComponents}, {"unstated", std::nullopt}, {"defaults", O::Defaults}},
       "defaults unstated nested"},
  };
  for (const auto& c : cases) {
    RuntimePlugins client, operation;
    for (const auto& [label, order] : c.added) {
      // Both lists get the same additions, so client and operation plugins are held to one
      // ordering rule.
      client = std::move(client).with_client_plugin(plugin(label, order));
      operation = std::move(operation).with_operation_plugin(plugin(label, order));
    }
    EXPECT_EQ(labels(client.client_plugins()), c.expected);
    EXPECT_EQ(labels(operation.operation_plugins()), c.expected);
  }
}

TEST(RuntimePlugins, ASharedPluginAddedTwiceStandsTwiceAndIsAskedItsOrderOnce) {
  Plugin p = plugin("shared", PluginOrder::Defaults);
  // Taken before the move below, after which `p` no longer gives access to the counter.
  auto calls = p.order_calls;
  auto handle = SharedRuntimePlugin::new_(std::move(p));
  auto plugins = RuntimePlugins().with_client_plugins({handle, handle});
  ASSERT_EQ(plugins.client_plugins().size(), 2u);
  EXPECT_TRUE(plugins.client_plugins()[0].same_object(handle));
  EXPECT_TRUE(plugins.client_plugins()[1].same_object(handle));
  // Once for each insertion, plus once for the plugin already in the list.
  EXPECT_EQ(*calls, 3);
  EXPECT_EQ(base::debug(plugins),
            "RuntimePlugins { client_plugins: [SharedRuntimePlugin(shared), SharedRuntimePlugin(shared)], "
            "operation_plugins: [] }");
}

TEST(StaticRuntimePlugin, DefaultsAndRendering) {
  StaticRuntimePlugin empty;
  EXPECT_EQ(empty.order(), PluginOrder::Overrides);
  EXPECT_FALSE(empty.config().has_value());
  // The name is "empty" and not "x": with no components set, the plugin doesn't hand back the
  // builder it was given.
  EXPECT_EQ(empty.runtime_components(runtime_components::RuntimeComponentsBuilder("x")).get().builder_name(),
            "empty");
  EXPECT_TRUE(empty.runtime_components(runtime_components::RuntimeComponentsBuilder("x")).is_lent());
  EXPECT_EQ(base::debug(empty),
            "StaticRuntimePlugin { config: None, runtime_components: None, order: None }");
  auto set = StaticRuntimePlugin().with_order(PluginOrder::Defaults).with_config(Layer("cfg").freeze());
  EXPECT_EQ(base::debug(set),
            "StaticRuntimePlugin { config: Some(FrozenLayer(Layer { name: \"cfg\", items: [] })), "
            "runtime_components: None, order: Some(Defaults) }");
}

TEST(RuntimePlugins, ApplicationPushesLayersInOrderAndMergesComponents) {
  // Must be in place before the first apply call, or the log lines checked below would not be
  // captured.
  base::log::ScopedCapture capture;
  klt_tamber_types::config_bag::ConfigBag bag;
  auto empty = RuntimePlugins().apply_client_configuration(bag);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->builder_name(), "apply_client_configuration");
  // With no plugins the bag stays without frozen layers, so the count of two further down comes
  // from the operation plugins alone.
  EXPECT_TRUE(bag.frozen_layers().empty());
  EXPECT_TRUE(capture.sink().contains("applying client runtime plugins"));

  fakes::FakeRetryStrategy first_strategy;
  first_strategy.label = "FirstStrategy";
  fakes::FakeRetryStrategy later_strategy;
  later_strategy.label = "LaterStrategy";
  Plugin later = plugin("later", PluginOrder::Overrides);
  later.region = "eu-west-1";
  later.components = std::make_shared<const runtime_components::RuntimeComponentsBuilder>(
      runtime_components::RuntimeComponentsBuilder("later_builder").with_retry_strategy(later_strategy));
  Plugin first = plugin("first", PluginOrder::Defaults);
  first.region = "us-east-1";
  first.components = std::make_shared<const runtime_components::RuntimeComponentsBuilder>(
      runtime_components::RuntimeComponentsBuilder("first_builder").with_retry_strategy(first_strategy));

  // Added later-first: the order, not the adding, decides.
  auto plugins =
      RuntimePlugins().with_operation_plugin(later).with_operation_plugin(first).with_operation_plugin(
          StaticRuntimePlugin());
  auto merged = plugins.apply_operation_configuration(bag);
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(capture.sink().contains("applying operation runtime plugins"));
  // The merged builder keeps the name of the applying step, not "first_builder" or
  // "later_builder".
  EXPECT_EQ(merged->builder_name(), "apply_operation_configuration");
  // Three plugins give two layers, as the StaticRuntimePlugin has no config.
  ASSERT_EQ(bag.frozen_layers().size(), 2u);
  // "first" has the order Defaults, so its "us-east-1" layer is pushed before the "eu-west-1" of
  // "later", and the load finds the most recent. The retry strategy below is replaced in the same
  // sequence.
  EXPECT_EQ(bag.load<Region>()->name, "eu-west-1");
  EXPECT_EQ(base::debug(merged->retry_strategy()), "Some(SharedRetryStrategy(LaterStrategy))");
}

}  // namespace
