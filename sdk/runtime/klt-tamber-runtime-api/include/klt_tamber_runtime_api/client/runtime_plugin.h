#pragma once
// Runtime plugins contribute a frozen configuration layer and a components builder to each call.
// Each list stays sorted by order as plugins are added; equal orders keep their insertion order.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::runtime_plugin {

using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::FrozenLayer;
using runtime_components::RuntimeComponentsBuilder;

inline constexpr std::string_view TARGET = "klt_tamber_runtime_api::client::runtime_plugin";

enum class PluginOrder { Defaults = 0, Overrides = 1, NestedComponents = 2 };
inline void debug_fmt(base::Formatter& f, PluginOrder o) {
  f.write(o == PluginOrder::Defaults    ? "Defaults"
          : o == PluginOrder::Overrides ? "Overrides"
                                        : "NestedComponents");
}

// A builder lent by the plugin (valid as long as the plugin) or given to the caller.
class CowBuilder {
 public:
  CowBuilder(const RuntimeComponentsBuilder& lent) : v_(&lent) {}  // NOLINT: lending is the common case
  CowBuilder(RuntimeComponentsBuilder&& given) : v_(std::move(given)) {}  // NOLINT
  const RuntimeComponentsBuilder& get() const {
    if (const auto* p = std::get_if<0>(&v_)) return **p;
    return std::get<1>(v_);
  }
  bool is_lent() const { return v_.index() == 0; }

 private:
  std::variant<const RuntimeComponentsBuilder*, RuntimeComponentsBuilder> v_;
};

class RuntimePlugin {
 public:
  virtual ~RuntimePlugin() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual PluginOrder order() const { return PluginOrder::Overrides; }
  virtual std::optional<FrozenLayer> config() const { return std::nullopt; }
  virtual CowBuilder runtime_components(const RuntimeComponentsBuilder& current) const;
};

class SharedRuntimePlugin {
 public:
  template <class T>
  requires(std::derived_from<T, RuntimePlugin>) static SharedRuntimePlugin new_(T plugin) {
    return SharedRuntimePlugin(std::make_shared<const T>(std::move(plugin)));
  }
  const RuntimePlugin* operator->() const { return p_.get(); }
  const RuntimePlugin& operator*() const { return *p_; }
  bool same_object(const SharedRuntimePlugin& o) const { return p_ == o.p_; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("SharedRuntimePlugin").field(*p_).finish(); }

 private:
  explicit SharedRuntimePlugin(std::shared_ptr<const RuntimePlugin> p) : p_(std::move(p)) {}
  std::shared_ptr<const RuntimePlugin> p_;
};

class StaticRuntimePlugin : public RuntimePlugin {
 public:
  StaticRuntimePlugin();
  // Out of line: g++ 12 misreads inlined moves of the optional layer as uninitialised reads.
  StaticRuntimePlugin(StaticRuntimePlugin&&) noexcept;
  StaticRuntimePlugin(const StaticRuntimePlugin&);
  StaticRuntimePlugin& operator=(StaticRuntimePlugin&&) noexcept;
  StaticRuntimePlugin& operator=(const StaticRuntimePlugin&);
  ~StaticRuntimePlugin() override;
  StaticRuntimePlugin with_config(FrozenLayer layer) && {
    config_ = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin with_runtime_components(RuntimeComponentsBuilder b) && {
    components_ = std::move(b);
    return std::move(*this);
  }
  StaticRuntimePlugin with_order(PluginOrder o) && {
    order_ = o;
    return std::move(*this);
  }

  PluginOrder order() const override { return order_.value_or(PluginOrder::Overrides); }
  std::optional<FrozenLayer> config() const override { return config_; }
  CowBuilder runtime_components(const RuntimeComponentsBuilder& current) const override;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("StaticRuntimePlugin")
        .field("config", config_)
        .field("runtime_components", components_)
        .field("order", order_)
        .finish();
  }

 private:
  std::optional<FrozenLayer> config_;
  std::optional<RuntimeComponentsBuilder> components_;
  std::optional<PluginOrder> order_;
};

class RuntimePlugins {
 public:
  RuntimePlugins() = default;

  template <class P>
  RuntimePlugins with_client_plugin(P&& plugin) && {
    insert(client_plugins_, to_shared(std::forward<P>(plugin)));
    return std::move(*this);
  }
  template <class P>
  RuntimePlugins with_operation_plugin(P&& plugin) && {
    insert(operation_plugins_, to_shared(std::forward<P>(plugin)));
    return std::move(*this);
  }
  RuntimePlugins with_client_plugins(std::vector<SharedRuntimePlugin> plugins) && {
    for (auto& p : plugins) insert(client_plugins_, std::move(p));
    return std::move(*this);
  }

  const std::vector<SharedRuntimePlugin>& client_plugins() const { return client_plugins_; }
  const std::vector<SharedRuntimePlugin>& operation_plugins() const { return operation_plugins_; }

  // Pushes each plugin's layer onto the bag and merges its components, in list order.
  base::Result<RuntimeComponentsBuilder, base::BoxError> apply_client_configuration(ConfigBag& bag) const;
  base::Result<RuntimeComponentsBuilder, base::BoxError> apply_operation_configuration(ConfigBag& bag) const;

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("RuntimePlugins")
        .field("client_plugins", client_plugins_)
        .field("operation_plugins", operation_plugins_)
        .finish();
  }

 private:
  template <class P>
  static SharedRuntimePlugin to_shared(P&& p) {
    if constexpr (std::is_same_v<std::remove_cvref_t<P>, SharedRuntimePlugin>) {
      return std::forward<P>(p);
    } else {
      return SharedRuntimePlugin::new_(std::forward<P>(p));
    }
  }
  static void insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin p);

  std::vector<SharedRuntimePlugin> client_plugins_;
  std::vector<SharedRuntimePlugin> operation_plugins_;
};

}  // namespace klt_tamber_runtime_api::client::runtime_plugin
