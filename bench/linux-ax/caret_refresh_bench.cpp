// One caret refresh: the requests made to the other application and the time they take. Over the
// fake world the requests cost nothing, so the count is the figure to watch (a plain caret, and a
// web terminal walked from its cached caret path or from the window); over AT-SPI a VTE terminal on
// a private desktop answers, and the time is the real cost of a plain caret on the main thread.
#include <benchmark/benchmark.h>

#include "desktop_observer/caret_position.h"
#include "desktop_observer/window_tracker/ui_element.h"
#include "gui_ax/private_desktop.h"
#include "linux_ax/atspi_world.h"
#include "linux_ax/fake_world.h"

namespace {

using namespace linux_ax;
using desktop_observer::caret_position::CaretPosition;
using desktop_observer::caret_position::get_caret_position;
using desktop_observer::window_tracker::UIElement;

void report_calls(benchmark::State& state, const AxWorld& world, uint64_t before) {
  state.counters["ax_calls"] = benchmark::Counter(static_cast<double>(world.call_count() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_PlainCaretFake(benchmark::State& state) {
  FakeWorld world;
  Element field = world.add_element(1);
  world.set_attr(world.system_wide(), attr::FOCUSED_UI_ELEMENT, AxValue(field));
  world.set_attr(field, attr::SELECTED_TEXT_RANGE, AxValue(AxRange{5, 0}));
  world.set_param_attr(field, attr::BOUNDS_FOR_RANGE, [](const AxValue&) {
    return AxValue(AxRect{100, 200, 8, 17});
  });
  const uint64_t before = world.call_count();
  for (auto _ : state) benchmark::DoNotOptimize(get_caret_position(world, true));
  report_calls(state, world, before);
}
BENCHMARK(BM_PlainCaretFake);

// A web terminal's window: groups `fanout` wide and `depth` deep, the caret's text field in the last
// branch at the bottom, as an editor's split panes and side bars put it.
struct WebTree {
  FakeWorld world;
  Element window;
  std::vector<Element> caret_path;  // caret first, then its ancestors up to the window
  WebTree(int fanout, int depth) {
    window = add(role::WINDOW);
    Element parent = window;
    std::vector<Element> ancestors{window};
    for (int level = 0; level < depth; ++level) {
      std::vector<Element> kids;
      for (int i = 0; i < fanout; ++i) {
        Element k = add(level == 0 ? role::WEB_AREA : role::GROUP);
        world.set_children(k, {});
        kids.push_back(k);
      }
      world.set_children(parent, kids);
      parent = kids.back();
      ancestors.push_back(parent);
    }
    Element field = add(role::TEXT_FIELD);
    world.set_attr(field, attr::FOCUSED, AxValue(true));
    world.set_attr(field, attr::DOM_CLASS_LIST,
                   AxValue(AxArray{AxValue(std::string("xterm-helper-textarea"))}));
    world.set_attr(field, attr::FRAME, AxValue(AxRect{300, 400, 8, 17}));
    world.set_children(field, {});
    world.set_children(parent, {field});
    caret_path.push_back(field);
    caret_path.insert(caret_path.end(), ancestors.rbegin(), ancestors.rend());
  }
  Element add(std::string_view role) {
    Element e = world.add_element(1);
    world.set_attr(e, attr::ROLE, AxValue(std::string(role)));
    return e;
  }
};

void BM_WebTerminalColdWalk(benchmark::State& state) {
  WebTree tree(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const uint64_t before = tree.world.call_count();
  for (auto _ : state) {
    auto path = UIElement(tree.world, tree.window).find_x_term_caret_tree();
    if (!path) state.SkipWithError("caret not found");
    benchmark::DoNotOptimize(path->front().frame());
  }
  report_calls(state, tree.world, before);
}
BENCHMARK(BM_WebTerminalColdWalk)->Args({4, 4})->Args({8, 6});

void BM_WebTerminalCachedWalk(benchmark::State& state) {
  WebTree tree(8, 6);
  const uint64_t before = tree.world.call_count();
  for (auto _ : state) {
    // The refresh starts at the cached caret element, which still is the caret.
    auto path = UIElement(tree.world, tree.caret_path.front()).find_x_term_caret_tree();
    if (!path) state.SkipWithError("caret not found");
    benchmark::DoNotOptimize(path->front().frame());
  }
  report_calls(state, tree.world, before);
}
BENCHMARK(BM_WebTerminalCachedWalk);

// The world answers on its own thread: each refresh there and back, as the platform layer asks.
CaretPosition caret(AxWorld& world) {
  return on_world_thread(world, [&world] { return get_caret_position(world, true); });
}

// One desktop and one world for the whole run: the benchmark body runs several times.
struct AtspiSetup {
  gui_ax::PrivateDesktop desktop;
  std::unique_ptr<AxWorld> world;
  std::string why;
  AtspiSetup() {
    if (auto missing = gui_ax::PrivateDesktop::missing(); !missing.empty()) {
      why = missing + " is not installed";
      return;
    }
    if (!desktop.start(&why) || desktop.start_terminal("ax-bench", 40, 40, &why) == 0) return;
    world = make_atspi_world();
    if (!world) {
      why = "no accessibility world";
      return;
    }
    world->set_messaging_timeout(0.25);
    if (!torvo_test_harness::spin_context_until(
            nullptr, [&] { return caret(*world).valid; }, std::chrono::seconds(20))) {
      why = "no caret from the terminal";
      world.reset();
    }
  }
};

void BM_PlainCaretAtspi(benchmark::State& state) {
  static AtspiSetup setup;
  if (!setup.world) {
    state.SkipWithError(setup.why.c_str());
    return;
  }
  AxWorld& world = *setup.world;
  const uint64_t before = world.call_count();
  for (auto _ : state) {
    auto c = caret(world);
    if (!c.valid) state.SkipWithError("caret lost");
    benchmark::DoNotOptimize(c);
  }
  report_calls(state, world, before);
}
BENCHMARK(BM_PlainCaretAtspi)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
