/*
 * Applies ordered lists of plugins to a config bag and gathers their components in one builder.
 * `insert` keeps a list sorted, so `apply` can simply walk it: a plugin's config layer goes into
 * the bag, then its components are merged over those of earlier plugins. The client and operation
 * passes differ in the list they walk and in the builder's name.
 */
#include "klt_tamber_runtime_api/client/runtime_plugin.h"

#include "base/log.h"

namespace klt_tamber_runtime_api::client::runtime_plugin {

namespace {

base::Result<RuntimeComponentsBuilder, base::BoxError> apply(const std::vector<SharedRuntimePlugin>& plugins,
                                                             ConfigBag& bag, std::string_view builder_name) {
  RuntimeComponentsBuilder builder(builder_name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
    // The plugin is shown what earlier plugins contributed, and the slots it sets then replace
    // theirs in the merge.
    CowBuilder contributed = plugin->runtime_components(builder);
    builder = std::move(builder).merge_from(contributed.get());
  }
  return builder;
}

}  // namespace

CowBuilder RuntimePlugin::runtime_components(const RuntimeComponentsBuilder&) const {
  // Merging an empty builder changes nothing, so a plugin that supplies just config needn't
  // override this.
  return runtime_components::empty_runtime_components_builder();
}

StaticRuntimePlugin::StaticRuntimePlugin() = default;
StaticRuntimePlugin::StaticRuntimePlugin(StaticRuntimePlugin&&) noexcept = default;
StaticRuntimePlugin::StaticRuntimePlugin(const StaticRuntimePlugin&) = default;
StaticRuntimePlugin& StaticRuntimePlugin::operator=(StaticRuntimePlugin&&) noexcept = default;
StaticRuntimePlugin& StaticRuntimePlugin::operator=(const StaticRuntimePlugin&) = default;
StaticRuntimePlugin::~StaticRuntimePlugin() = default;

CowBuilder StaticRuntimePlugin::runtime_components(const RuntimeComponentsBuilder&) const {
  if (components_) return *components_;
  return runtime_components::empty_runtime_components_builder();
}

void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin p) {
  const PluginOrder order = p->order();
  // Stepping over equal orders too puts a new plugin behind its peers: among orders 1, 2, 2, 3 a
  // new 2 lands before the 3, so its slots win over those of the other 2s.
  auto at = list.begin();
  while (at != list.end() && (*at)->order() <= order) ++at;
  list.insert(at, std::move(p));
}

base::Result<RuntimeComponentsBuilder, base::BoxError> RuntimePlugins::apply_client_configuration(
    ConfigBag& bag) const {
  BASE_TRACE(TARGET, "applying client runtime plugins");
  return apply(client_plugins_, bag, "apply_client_configuration");
}

base::Result<RuntimeComponentsBuilder, base::BoxError> RuntimePlugins::apply_operation_configuration(
    ConfigBag& bag) const {
  BASE_TRACE(TARGET, "applying operation runtime plugins");
  return apply(operation_plugins_, bag, "apply_operation_configuration");
}

}  // namespace klt_tamber_runtime_api::client::runtime_plugin
