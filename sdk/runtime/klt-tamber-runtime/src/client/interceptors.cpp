/*
 * Runs one hook across a list of interceptors and turns their failures into a single result. Each
 * hook is a table entry holding its error kind, its name and a thunk; the public methods build the
 * view for their hook and pass it, type-erased, to the shared loop in run, which calls the thunk
 * on each enabled interceptor. The thunks, entries and dispatch methods are stamped out from one
 * macro list, so the view type a method builds matches the one its thunk casts back to.
 */
#include "klt_tamber_runtime/client/interceptors.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "klt_tamber_types/error/display.h"

namespace klt_tamber_runtime::client::interceptors {

namespace api = klt_tamber_runtime_api::client::interceptors;
using api::HookResult;
using api::SharedInterceptor;
using klt_tamber_runtime_api::client::interceptors::error::ErrorKind;

namespace {

// How one hook is called on one interceptor, with the view erased: the table entry fixes its type.
using HookCall = HookResult (*)(const SharedInterceptor&, void* view, const RuntimeComponents*, ConfigBag&);

// The kind and name are used when reporting a failure; the call is what run invokes.
struct Hook {
  ErrorKind kind;
  std::string_view name;
  HookCall call;
};

// Written by hand because this hook takes no runtime components: run is given a null pointer for
// them, and it is ignored here.
HookResult call_read_before_execution(const SharedInterceptor& i, void* view, const RuntimeComponents*,
                                      ConfigBag& bag) {
  return i.read_before_execution(*static_cast<const context::InputView*>(view), bag);
}

// The cast is unchecked, so view must point to the very type named by View. The components pointer
// is dereferenced, so unlike the hook above these need a non-null one.
#define KLT_TAMBER_HOOK_THUNK(kind, hook, View)                                               \
  HookResult call_##hook(const SharedInterceptor& i, void* view, const RuntimeComponents* rc, \
                         ConfigBag& bag) {                                                    \
    return i.hook(*static_cast<std::remove_reference_t<View>*>(view), *rc, bag);              \
  }
KLT_TAMBER_HOOKS_WITH_COMPONENTS(KLT_TAMBER_HOOK_THUNK)
#undef KLT_TAMBER_HOOK_THUNK

constexpr Hook READ_BEFORE_EXECUTION{ErrorKind::ReadBeforeExecution, "read_before_execution",
                                     &call_read_before_execution};
// The name is the hook identifier turned into text, so log messages and method names cannot drift
// apart.
#define KLT_TAMBER_HOOK_ENTRY(kind, hook, View) \
  constexpr Hook HOOK_##hook{ErrorKind::kind, #hook, &call_##hook};
KLT_TAMBER_HOOKS_WITH_COMPONENTS(KLT_TAMBER_HOOK_ENTRY)
#undef KLT_TAMBER_HOOK_ENTRY

// The one dispatch loop. It allocates nothing unless a hook fails: holds on the interceptors are
// reference-count changes, and the held failure borrows the interceptor's static name.
DispatchResult run(const Hook& hook, std::string_view trace, InterceptorList list, void* view,
                   const RuntimeComponents* components, ConfigBag& bag) {
  BASE_TRACE(TARGET, trace);
  std::optional<std::pair<std::string_view, base::BoxError>> held;
  for (const auto& entry : list) {
    // The copy keeps the interceptor alive for the length of its call.
    const SharedInterceptor hold = entry.value;
    // Asked just before each call, so a change an earlier interceptor made to the bag in this same
    // run is taken into account.
    if (!hold.is_enabled(bag)) continue;
    HookResult result = hook.call(hold, view, components, bag);
    // A failure does not stop the loop; the interceptors after it still run.
    if (result) continue;
    // Only the last failure is returned, and an earlier one is logged when it is displaced. If the
    // first and third of three interceptors fail, the first error goes to the debug log and the
    // third is the result.
    if (held) {
      BASE_DEBUG(TARGET, std::string(held->first) + "::" + std::string(hook.name) + ": " +
                             klt_tamber_types::error::DisplayErrorContext(*held->second).display());
    }
    held.emplace(hold.name(), std::move(result).error());
  }
  if (!held) return {};
  return base::err(InterceptorError::hook(hook.kind, held->first, std::move(held->second)));
}

}  // namespace

// The operation flag changes only the trace text; the caller chooses the matching interceptor
// list.
DispatchResult Interceptors::read_before_execution(bool operation, const InterceptorContext& ctx,
                                                   ConfigBag& bag) const {
  context::InputView view(ctx);
  return run(READ_BEFORE_EXECUTION,
             operation ? "running operation `read_before_execution` interceptors"
                       : "running client `read_before_execution` interceptors",
             list_, &view, nullptr, bag);
}

// The view lives on this method's stack, which is long enough because run calls the hooks before
// it returns.
#define KLT_TAMBER_DEFINE_DISPATCH(kind, hook, View)                                                   \
  DispatchResult Interceptors::hook(detail::ContextArg<View> ctx, const RuntimeComponents& components, \
                                    ConfigBag& bag) const {                                            \
    std::remove_cvref_t<View> view(ctx);                                                               \
    return run(HOOK_##hook, "running `" #hook "` interceptors", list_, &view, &components, bag);       \
  }
KLT_TAMBER_HOOKS_WITH_COMPONENTS(KLT_TAMBER_DEFINE_DISPATCH)
#undef KLT_TAMBER_DEFINE_DISPATCH

}  // namespace klt_tamber_runtime::client::interceptors
