/*
 * Checks how Interceptors dispatches one hook over a list: enabled entries run in list order even
 * after a failure, the last failure is returned and the ones before it are logged. Tests fill a
 * Fixture, mostly with Recorder entries that write label and hook to a shared log, then call a
 * hook and compare the log, the result and the captured events. Disabling works through markers in
 * the config bag that are keyed by interceptor type, which is why Switcher can turn off the
 * Recorders and keep running itself.
 */
#include "klt_tamber_runtime/client/interceptors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime::client::interceptors;
namespace api = klt_tamber_runtime_api::client::interceptors;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
using api::HookResult;
using api::SharedInterceptor;
using Kind = klt_tamber_runtime_api::client::interceptors::error::ErrorKind;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder;

// n starts at 0 and Switcher adds 1, so a change made through the mutable view can be seen in the
// context afterwards.
struct Input {
  static constexpr std::string_view TYPE_PATH = "test::Input";
  int n = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Input").field(n).finish(); }
};

using CallLog = std::shared_ptr<std::vector<std::string>>;

// Records each hook call as "label:hook" and fails the hooks listed in `fail`.
class Recorder : public api::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH = "test::Recorder";
  Recorder(std::string label, CallLog log, std::set<std::string> fail = {})
      : label_(std::move(label)), log_(std::move(log)), fail_(std::move(fail)) {}
  void debug_fmt(base::Formatter& f) const override { f.write(label_); }
  std::string_view name() const override { return label_; }

  // Written by hand because this hook takes no components; the macro below covers the others.
  HookResult read_before_execution(const ctxns::InputView&, ConfigBag&) const override {
    return record("read_before_execution");
  }
// The recorded text is the stringized method name, so the names in fail must be spelled exactly
// like the methods.
#define RECORD_HOOK(kind, hook, View) \
  HookResult hook(View, const RuntimeComponents&, ConfigBag&) const override { return record(#hook); }
  KLT_TAMBER_HOOKS_WITH_COMPONENTS(RECORD_HOOK)
#undef RECORD_HOOK

 private:
  // Logs before deciding on the failure, so failed calls are in the log too. The error wraps a
  // second one, "deep cause", which lets a test see whether the whole chain is reported.
  HookResult record(std::string_view hook) const {
    log_->push_back(label_ + ":" + std::string(hook));
    if (fail_.count(std::string(hook)) != 0)
      return base::err(fakes::msg(label_ + " failed", fakes::msg("deep cause")));
    return {};
  }
  std::string label_;
  // Shared with the Fixture, since the recorder itself is moved into a SharedInterceptor and out
  // of the test's reach.
  CallLog log_;
  std::set<std::string> fail_;
};

// A second type, so its disable marker is separate from Recorder's.
class Switcher : public api::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("Switcher"); }
  std::string_view name() const override { return "Switcher"; }
  HookResult modify_before_serialization(ctxns::InputViewMut& view, const RuntimeComponents&,
                                         ConfigBag& bag) const override {
    view.input_mut().borrow_mut_as<Input>()->n += 1;
    // The marker names the type, so it covers all Recorders whatever their label. Those that ran
    // earlier in the dispatch are not affected.
    api::disable_interceptor<Recorder>(bag.interceptor_state(), "switched off mid-dispatch");
    return {};
  }
};

struct Fixture {
  ctxns::InterceptorContext ctx{ctxns::Input::erase(Input{})};
  ConfigBag bag;
  klt_tamber_runtime_api::client::runtime_components::RuntimeComponents components =
      *fakes::complete_builder("fixture").build();
  std::vector<Tracked<SharedInterceptor>> list;
  CallLog log = std::make_shared<std::vector<std::string>>();

  Fixture() {
    // Request and response are both stored up front, so hooks from any phase find what their view
    // exposes.
    ctx.store_request(klt_tamber_runtime_api::http::Request("GET", "https://example.com/"));
    ctx.store_response(klt_tamber_runtime_api::http::Response(200));
  }
  // Chosen only for an rvalue whose static type is Intercept itself. Concrete interceptors match
  // the template below better, and it hands new_ their real type, which the disable markers depend
  // on.
  void add(api::Intercept&& i) = delete;
  template <class T>
  void add(T interceptor) {
    list.push_back({"test", SharedInterceptor::new_(std::move(interceptor))});
  }
};

// Gives the hooks one common call form despite their different view types, so a test can loop over
// them.
struct HookCase {
  Kind kind;
  std::string name;
  std::function<DispatchResult(Fixture&)> run;
};

// Uses the same list macro as Recorder, so a hook added there is tested without further code here.
// The hand-written first entry plus 18 from the macro make the 19 that the test expects.
std::vector<HookCase> all_hooks() {
  std::vector<HookCase> hooks;
  hooks.push_back({Kind::ReadBeforeExecution, "read_before_execution", [](Fixture& f) {
                     return Interceptors(f.list).read_before_execution(true, f.ctx, f.bag);
                   }});
#define HOOK_CASE(kind, hook, View)   \
  hooks.push_back({Kind::kind, #hook, \
                   [](Fixture& f) { return Interceptors(f.list).hook(f.ctx, f.components, f.bag); }});
  KLT_TAMBER_HOOKS_WITH_COMPONENTS(HOOK_CASE)
#undef HOOK_CASE
  return hooks;
}

// The failing B stands between two entries that succeed: C in the log proves that a failure does
// not stop the dispatch, and the name in the error proves that C's success does not clear it.
TEST(Interceptors, EveryHookRunsAllAndReportsTheFailureWithItsKind) {
  const auto hooks = all_hooks();
  ASSERT_EQ(hooks.size(), 19u);
  for (const auto& h : hooks) {
    SCOPED_TRACE(h.name);
    // Opened anew for each hook, so the event count below starts from zero.
    base::log::ScopedCapture capture;
    Fixture f;
    f.add(Recorder("A", f.log));
    f.add(Recorder("B", f.log, {h.name}));
    f.add(Recorder("C", f.log));
    auto r = h.run(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), h.kind);
    EXPECT_EQ(r.error().interceptor_name(), "B");
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->display(), "B failed");
    EXPECT_EQ(*f.log, (std::vector<std::string>{"A:" + h.name, "B:" + h.name, "C:" + h.name}));
    // A copy taken before the second run below, whose own trace line must not be counted.
    const auto events = capture.sink().events();
    ASSERT_EQ(events.size(), 1u) << "one failure logs nothing beyond the trace line";
    EXPECT_EQ(events[0].level, base::log::Level::Trace);
    EXPECT_EQ(events[0].target, "klt_tamber_runtime::client::interceptors");
    // Only read_before_execution names the list it runs; passing true, as all_hooks does, selects
    // the word "operation".
    const std::string trace = h.kind == Kind::ReadBeforeExecution
                                  ? "running operation `read_before_execution` interceptors"
                                  : "running `" + h.name + "` interceptors";
    EXPECT_EQ(events[0].message, trace);

    // With nothing failing the same hook succeeds.
    Fixture ok;
    ok.add(Recorder("A", ok.log));
    EXPECT_TRUE(h.run(ok).has_value());
  }
}

// Three of the five entries fail. First and Second are each replaced by a later failure and
// logged, while Third is returned, so three failures give two debug lines. AlsoFine succeeds after
// Third and leaves the error in place.
TEST(Interceptors, KeepsTheLastFailureAndLogsEachSupersededOne) {
  base::log::ScopedCapture capture;
  Fixture f;
  f.add(Recorder("First", f.log, {"read_before_transmit"}));
  f.add(Recorder("Second", f.log, {"read_before_transmit"}));
  f.add(Recorder("Fine", f.log));
  f.add(Recorder("Third", f.log, {"read_before_transmit"}));
  f.add(Recorder("AlsoFine", f.log));
  auto r = Interceptors(f.list).read_before_transmit(f.ctx, f.components, f.bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().interceptor_name(), "Third");
  EXPECT_EQ(r.error().display(), "Third read_before_transmit interceptor encountered an error");
  EXPECT_EQ(f.log->size(), 5u);
  std::vector<std::string> debug;
  for (const auto& e : capture.sink().events()) {
    if (e.level == base::log::Level::Debug) debug.push_back(e.message);
  }
  ASSERT_EQ(debug.size(), 2u);
  // The logged text contains the chain of causes in display form and then the debug form of the
  // error.
  EXPECT_EQ(debug[0],
            "First::read_before_transmit: First failed: deep cause (Error { message: \"First failed\", "
            "source: \"deep cause\" })");
  EXPECT_EQ(debug[1],
            "Second::read_before_transmit: Second failed: deep cause (Error { message: \"Second failed\", "
            "source: \"deep cause\" })");
}

// The recorders in the disabled cases are set to fail, so a successful result alone already shows
// that they were skipped.
TEST(Interceptors, SkipsDisabledInterceptorsAsTheBagStandsAtEachEntry) {
  // Disabled up front: a failing hook is never called.
  {
    Fixture f;
    f.add(Recorder("Off", f.log, {"modify_before_signing"}));
    api::disable_interceptor<Recorder>(f.bag.interceptor_state(), "test");
    EXPECT_TRUE(Interceptors(f.list).modify_before_signing(f.ctx, f.components, f.bag).has_value());
    EXPECT_TRUE(f.log->empty());
  }
  // An unset marker in the head over a set one below leaves it enabled.
  {
    Fixture f;
    f.add(Recorder("On", f.log));
    klt_tamber_types::config_bag::Layer off("off");
    api::disable_interceptor<Recorder>(off, "below");
    f.bag.push_layer(std::move(off));
    // The unset entry hides the marker in the layer below without removing it, so the lookup stops
    // here and finds none.
    f.bag.interceptor_state().mark_unset<api::InterceptorDisableMarker<Recorder>>();
    EXPECT_TRUE(Interceptors(f.list).read_after_signing(f.ctx, f.components, f.bag).has_value());
    EXPECT_EQ(*f.log, std::vector<std::string>{"On:read_after_signing"});
  }
  // Switched off by an earlier interceptor of the same dispatch; its change to the input stays.
  {
    Fixture f;
    f.add(Recorder("Before", f.log));
    f.add(Switcher{});
    f.add(Recorder("After", f.log, {"modify_before_serialization"}));
    EXPECT_TRUE(Interceptors(f.list).modify_before_serialization(f.ctx, f.components, f.bag).has_value());
    // Before ran while its type was still enabled; After is missing because the marker is looked
    // up again at each entry, not once for the whole dispatch.
    EXPECT_EQ(*f.log, std::vector<std::string>{"Before:modify_before_serialization"});
    EXPECT_EQ(f.ctx.input()->borrow_as<Input>()->n, 1);
  }
}

TEST(Interceptors, EmptyListsEmptyNamesAndTheClientListOfReadBeforeExecution) {
  base::log::ScopedCapture capture;
  Fixture f;
  EXPECT_TRUE(Interceptors(f.list).read_after_execution(f.ctx, f.components, f.bag).has_value());
  EXPECT_TRUE(Interceptors(f.list).read_before_execution(false, f.ctx, f.bag).has_value());
  // One trace line per dispatch, even when there is nothing to run.
  EXPECT_EQ(capture.sink().events().size(), 2u);
  EXPECT_TRUE(capture.sink().contains("running `read_after_execution` interceptors"));
  EXPECT_TRUE(capture.sink().contains("running client `read_before_execution` interceptors"));

  // An empty name is still a name: the error must report it as "" and not as absent.
  f.add(Recorder("", f.log, {"read_before_execution"}));
  auto r = Interceptors(f.list).read_before_execution(false, f.ctx, f.bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::ReadBeforeExecution);
  ASSERT_TRUE(r.error().interceptor_name().has_value());
  EXPECT_EQ(*r.error().interceptor_name(), "");
}

// The hook fails on purpose, so the count is checked on the path that also builds an error.
TEST(Interceptors, HoldsAreGivenBackAfterTheDispatch) {
  Fixture f;
  f.add(Recorder("A", f.log, {"read_after_attempt"}));
  // Taken after the fixture holds its reference. The result below lives in a block of its own, so
  // anything it may hold is released before the second count.
  const long before = f.list[0].value.use_count();
  { auto r = Interceptors(f.list).read_after_attempt(f.ctx, f.components, f.bag); }
  EXPECT_EQ(f.list[0].value.use_count(), before);
}

}  // namespace
