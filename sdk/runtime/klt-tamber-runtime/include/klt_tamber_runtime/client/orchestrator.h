#pragma once
// Carries out one service operation: applies the runtime plugins, serializes the input, runs the
// attempt loop under the retry strategy and the time-outs, and ends with the final hooks. An
// invocation is one coroutine chain; every step records its outcome in the interceptor context,
// and the caller reads the result from it at the end.
//
// A step that fails either halts its stage (serialization and the attempt loop, or one attempt)
// or records the error and carries on (configuration hooks, completion hooks, an attempt time-out);
// the newest recorded error decides the result. Cancellation (the operation time-out, or the
// caller dropping the invocation) unwinds the chain and records nothing.

#include <string_view>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::orchestrator {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator";

namespace context = klt_tamber_runtime_api::client::interceptors::context;
using context::Input;
using context::InterceptorContext;
using context::Output;
using context::SdkError;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_runtime_api::client::runtime_plugin::RuntimePlugins;
using klt_tamber_types::config_bag::ConfigBag;

// Where each attempt stops: NoStop sends it; BeforeTransmit ends it once the request is signed and
// has passed the before-transmit hooks.
enum class StopPoint { NoStop, BeforeTransmit };

// The context when it holds no error at the end, else the error it finalizes to. The service and
// operation names are for the caller's own span; `plugins` and the names must outlive the call.
base::Task<base::Result<InterceptorContext, SdkError>> invoke_with_stop_point(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& plugins, StopPoint stop_point, LogScope scope = {});

// invoke_with_stop_point with NoStop, finalized into the output.
base::Task<base::Result<Output, SdkError>> invoke(std::string_view service_name,
                                                  std::string_view operation_name, Input input,
                                                  const RuntimePlugins& plugins, LogScope scope = {});

// Pushes the plugins' layers, runs read_before_execution per level (failures are recorded, not
// returned), builds and validates the merged components and stores the merged time-outs.
[[nodiscard]] base::Result<RuntimeComponents, base::BoxError> apply_configuration(
    InterceptorContext& ctx, ConfigBag& cfg, const RuntimePlugins& plugins, LogScope scope = {});

// One attempt, from read_before_attempt to read_after_deserialization. Expects the context in
// BeforeTransmit with the serialized request and the bag holding the merged time-outs.
base::Task<void> try_attempt(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                             StopPoint stop_point, LogScope scope = {});

// The attempt's completion hooks; never waits, so once try_attempt has finished they run in full.
void finally_attempt(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                     LogScope scope = {});

// The operation's final hooks.
void finally_op(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                LogScope scope = {});

}  // namespace klt_tamber_runtime::client::orchestrator
