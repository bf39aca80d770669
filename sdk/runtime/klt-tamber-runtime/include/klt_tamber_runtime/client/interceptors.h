#pragma once
// Runs one hook over an operation's interceptor list: enabled interceptors in list order, never
// stopping at a failure. The last failure comes back as the hook's InterceptorError; earlier ones
// are logged at debug level and dropped.

#include <span>
#include <string_view>

#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/interceptors/error.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::interceptors {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::interceptors";

namespace context = klt_tamber_runtime_api::client::interceptors::context;

using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::interceptors::error::InterceptorError;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_runtime_api::client::runtime_components::Tracked;
using klt_tamber_types::config_bag::ConfigBag;
using InterceptorList =
    std::span<const Tracked<klt_tamber_runtime_api::client::interceptors::SharedInterceptor>>;
using DispatchResult = base::Result<void, InterceptorError>;

namespace detail {
template <class View>
using ContextArg = std::conditional_t<std::is_const_v<std::remove_reference_t<View>>,
                                      const InterceptorContext&, InterceptorContext&>;
}

class Interceptors {
 public:
  explicit Interceptors(InterceptorList list) : list_(list) {}

  // Over the client-level list (`operation` false) or the operation-level one, before the runtime
  // components exist.
  DispatchResult read_before_execution(bool operation, const InterceptorContext& ctx, ConfigBag& bag) const;

#define KLT_TAMBER_DECLARE_DISPATCH(kind, hook, View)                                                    \
  DispatchResult hook(detail::ContextArg<View> ctx, const RuntimeComponents& components, ConfigBag& bag) \
      const;
#define KLT_TAMBER_VIEW_NS_HOOKS(X) KLT_TAMBER_HOOKS_WITH_COMPONENTS(X)
  KLT_TAMBER_VIEW_NS_HOOKS(KLT_TAMBER_DECLARE_DISPATCH)
#undef KLT_TAMBER_VIEW_NS_HOOKS
#undef KLT_TAMBER_DECLARE_DISPATCH

 private:
  InterceptorList list_;
};

}  // namespace klt_tamber_runtime::client::interceptors
