#pragma once
// Interceptors observe an operation, and change it at some points, at 19 hooks. Every hook has a
// default that succeeds and changes nothing. SharedInterceptor pairs one with an enable check that
// looks up a disable marker for the interceptor's type in the call's bag.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/interceptors/error.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::runtime_components {
class RuntimeComponents;
}

// The 18 hooks after read_before_execution, in hook order: X(kind, name, view parameter).
#define KLT_TAMBER_HOOKS_WITH_COMPONENTS(X)                                                  \
  X(ModifyBeforeSerialization, modify_before_serialization, context::InputViewMut&)          \
  X(ReadBeforeSerialization, read_before_serialization, const context::InputView&)           \
  X(ReadAfterSerialization, read_after_serialization, const context::RequestView&)           \
  X(ModifyBeforeRetryLoop, modify_before_retry_loop, context::RequestViewMut&)               \
  X(ReadBeforeAttempt, read_before_attempt, const context::RequestView&)                     \
  X(ModifyBeforeSigning, modify_before_signing, context::RequestViewMut&)                    \
  X(ReadBeforeSigning, read_before_signing, const context::RequestView&)                     \
  X(ReadAfterSigning, read_after_signing, const context::RequestView&)                       \
  X(ModifyBeforeTransmit, modify_before_transmit, context::RequestViewMut&)                  \
  X(ReadBeforeTransmit, read_before_transmit, const context::RequestView&)                   \
  X(ReadAfterTransmit, read_after_transmit, const context::ResponseView&)                    \
  X(ModifyBeforeDeserialization, modify_before_deserialization, context::ResponseViewMut&)   \
  X(ReadBeforeDeserialization, read_before_deserialization, const context::ResponseView&)    \
  X(ReadAfterDeserialization, read_after_deserialization, const context::OutcomeView&)       \
  X(ModifyBeforeAttemptCompletion, modify_before_attempt_completion, context::FinalViewMut&) \
  X(ReadAfterAttempt, read_after_attempt, const context::FinalView&)                         \
  X(ModifyBeforeCompletion, modify_before_completion, context::FinalViewMut&)                \
  X(ReadAfterExecution, read_after_execution, const context::FinalView&)

namespace klt_tamber_runtime_api::client::interceptors {

using base::BoxError;
using klt_tamber_types::config_bag::ConfigBag;
using runtime_components::RuntimeComponents;
using HookResult = base::Result<void, BoxError>;

class Intercept {
 public:
  virtual ~Intercept() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual std::string_view name() const = 0;

  virtual HookResult read_before_execution(const context::InputView&, ConfigBag&) const { return {}; }
#define KLT_TAMBER_DECLARE_HOOK(kind, hook, View) \
  virtual HookResult hook(View, const RuntimeComponents&, ConfigBag&) const { return {}; }
  KLT_TAMBER_HOOKS_WITH_COMPONENTS(KLT_TAMBER_DECLARE_HOOK)
#undef KLT_TAMBER_DECLARE_HOOK
};

namespace detail {
template <class T>
constexpr std::string_view pretty_name() {
  return __PRETTY_FUNCTION__;
}
}  // namespace detail

// Present and set in a layer: interceptors of type T are switched off for that call. Markers are
// told apart by type, never by the interceptor's name.
template <class T>
struct InterceptorDisableMarker {
  static constexpr std::string_view TYPE_PATH = detail::pretty_name<InterceptorDisableMarker<T>>();
  std::string reason;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("InterceptorDisableMarker").field("reason", reason).finish();
  }
};

template <class T>
void disable_interceptor(klt_tamber_types::config_bag::Layer& layer, std::string reason) {
  layer.store_put(InterceptorDisableMarker<T>{std::move(reason)});
}

class SharedInterceptor : public Intercept {
 public:
  template <class T>
  requires(std::derived_from<T, Intercept> && !std::is_same_v<T, SharedInterceptor>) static SharedInterceptor
      new_(T interceptor) {
    return SharedInterceptor(std::make_shared<const T>(std::move(interceptor)), [](const ConfigBag& bag) {
      return bag.load<InterceptorDisableMarker<T>>() == nullptr;
    });
  }

  bool is_enabled(const ConfigBag& bag) const { return enable_check_(bag); }
  const Intercept& interceptor() const { return *interceptor_; }
  bool same_object(const SharedInterceptor& o) const { return interceptor_ == o.interceptor_; }
  long use_count() const { return interceptor_.use_count(); }

  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("SharedInterceptor").field("interceptor", *interceptor_).finish();
  }
  std::string_view name() const override { return interceptor_->name(); }
  HookResult read_before_execution(const context::InputView& v, ConfigBag& bag) const override {
    return interceptor_->read_before_execution(v, bag);
  }
#define KLT_TAMBER_FORWARD_HOOK(kind, hook, View)                                       \
  HookResult hook(View v, const RuntimeComponents& rc, ConfigBag& bag) const override { \
    return interceptor_->hook(v, rc, bag);                                              \
  }
  KLT_TAMBER_HOOKS_WITH_COMPONENTS(KLT_TAMBER_FORWARD_HOOK)
#undef KLT_TAMBER_FORWARD_HOOK

 private:
  using EnableCheck = bool (*)(const ConfigBag&);
  SharedInterceptor(std::shared_ptr<const Intercept> i, EnableCheck check)
      : interceptor_(std::move(i)), enable_check_(check) {}
  std::shared_ptr<const Intercept> interceptor_;
  EnableCheck enable_check_;
};

}  // namespace klt_tamber_runtime_api::client::interceptors
