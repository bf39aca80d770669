#include <gtest/gtest.h>

#include "base/log.h"
#include "desktop_observer/caret_position.h"
#include "desktop_observer/window_tracker/ui_element.h"
#include "linux_ax/fake_world.h"

namespace desktop_observer {
namespace {

using namespace linux_ax;
using caret_position::CaretPosition;
using caret_position::get_caret_position;
using window_tracker::CaretSearch;
using window_tracker::UIElement;

// A focused text element answering a selected range and the bounds of whatever range is asked.
struct CaretFixture {
  FakeWorld world;
  Element field = world.add_element(42);
  explicit CaretFixture(AxResult range, AxResult bounds = AxValue(AxRect{100, 200, 8, 17})) {
    world.set_attr(world.system_wide(), attr::FOCUSED_UI_ELEMENT, AxValue(field));
    world.set_attr(field, attr::SELECTED_TEXT_RANGE, std::move(range));
    world.set_param_attr(field, attr::BOUNDS_FOR_RANGE, [bounds](const AxValue&) { return bounds; });
  }
};

TEST(CaretPositionTest, Outcomes) {
  struct Case {
    const char* name;
    AxResult range;
    AxResult bounds;
    bool single;
    CaretPosition want;
    std::string line;  // the one log line, "LEVEL target: message ..."
  };
  const std::string t = "macos_utils::caret_position: ";
  const Case cases[] = {
      {"plain caret",
       AxValue(AxRange{5, 0}),
       AxValue(AxRect{100, 200, 8, 17}),
       true,
       {true, 100, 200, 17},
       "DEBUG " + t + "Got position CaretPosition { valid: true, x: 100.0, y: 200.0, height: 17.0 }"},
      {"one character selected",
       AxValue(AxRange{5, 1}),
       AxValue(AxRect{1, 2, 3, 4}),
       false,
       {true, 1, 2, 4},
       ""},
      {"two characters selected",
       AxValue(AxRange{5, 2}),
       AxValue(AxRect{1, 2, 3, 4}),
       true,
       {},
       "ERROR " + t + "selectedRange length > 1"},
      {"zero rectangle",
       AxValue(AxRange{5, 0}),
       AxValue(AxRect{300, 400, 0, 0}),
       false,
       {},
       "ERROR " + t + "Prevents flashing autocomplete in bottom corner"},
      {"zero height is valid",
       AxValue(AxRange{0, 0}),
       AxValue(AxRect{3, 4, 8, 0}),
       true,
       {true, 3, 4, 0},
       ""},
      {"no selected range",
       base::err(AX_ERROR_NO_VALUE),
       AxValue(AxRect{}),
       true,
       {},
       "DEBUG " + t + "Selected range value did not exist err=accessibility error -25212"},
      {"selected range unsupported",
       base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED),
       AxValue(AxRect{}),
       true,
       {},
       "ERROR " + t + "Couldn't get selected range value, error code err=accessibility error -25205"},
      {"range of another kind",
       AxValue(AxPoint{1, 2}),
       AxValue(AxRect{}),
       true,
       {},
       "ERROR " + t + "Couldn't get selected text range, did types match false"},
      {"bounds failed",
       AxValue(AxRange{1, 0}),
       base::err(AX_ERROR_CANNOT_COMPLETE),
       true,
       {},
       "ERROR " + t + "Selected bounds error, error code -25204"},
      {"bounds of another kind",
       AxValue(AxRange{1, 0}),
       AxValue(AxPoint{}),
       true,
       {},
       "ERROR " + t + "Couldn't get selected range, did types match false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaretFixture fx(c.range, c.bounds);
    base::log::ScopedCapture capture(base::log::Level::Trace);
    EXPECT_EQ(get_caret_position(fx.world, c.single), c.want);
    auto lines = capture.sink().lines();
    if (!c.line.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.line);
    }
  }
}

TEST(CaretPositionTest, SingleCharRangeAsksForOneCharacter) {
  for (bool single : {true, false}) {
    CaretFixture fx(AxValue(AxRange{7, 0}));
    (void)get_caret_position(fx.world, single);
    ASSERT_EQ(fx.world.param_reads().size(), 1u);
    EXPECT_EQ(*fx.world.param_reads()[0].get<AxRange>(), (AxRange{7, single ? 1 : 0}));
  }
}

TEST(CaretPositionTest, NoFocusedElement) {
  FakeWorld world;
  world.set_attr(world.system_wide(), attr::FOCUSED_UI_ELEMENT, base::err(AX_ERROR_NO_VALUE));
  EXPECT_FALSE(get_caret_position(world, true).valid);
}

// window -> group -> web area -> text field (focused, xterm class): the shape of a web terminal.
struct WebTerminal {
  FakeWorld world;
  Element window = world.add_element(7);
  Element group = world.add_element(7);
  Element web = world.add_element(7);
  Element field = world.add_element(7);
  WebTerminal() {
    role(window, "AXWindow");
    role(group, role::GROUP);
    role(web, role::WEB_AREA);
    text_field(field, true, {"xterm-helper-textarea", "other"});
    world.set_children(window, {group});
    world.set_children(group, {web});
    world.set_children(web, {field});
    world.set_children(field, {});
  }
  void role(const Element& e, std::string_view r) { world.set_attr(e, attr::ROLE, AxValue(std::string(r))); }
  void text_field(const Element& e, bool focused, std::vector<std::string> classes) {
    role(e, role::TEXT_FIELD);
    world.set_attr(e, attr::FOCUSED, AxValue(focused));
    AxArray list;
    list.emplace_back(int64_t{3});  // entries without text are skipped
    for (auto& c : classes) list.emplace_back(c);
    world.set_attr(e, attr::DOM_CLASS_LIST, AxValue(std::move(list)));
  }
  std::vector<std::string> keys(const std::vector<UIElement>& path) {
    std::vector<std::string> out;
    for (const auto& p : path) out.push_back(p.element()->key());
    return out;
  }
};

TEST(CaretTreeTest, FindsTheFocusedXtermField) {
  WebTerminal t;
  auto path = UIElement(t.world, t.window).find_x_term_caret_tree();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(t.keys(*path),
            (std::vector<std::string>{t.field->key(), t.web->key(), t.group->key(), t.window->key()}));
}

TEST(CaretTreeTest, NotFound) {
  struct Case {
    const char* name;
    std::function<void(WebTerminal&)> change;
    int32_t code;
  };
  const Case cases[] = {
      {"field not focused", [](WebTerminal& t) { t.world.set_attr(t.field, attr::FOCUSED, AxValue(false)); },
       AX_WRONG_TYPE},
      {"field without the class", [](WebTerminal& t) { t.text_field(t.field, true, {"xterm"}); },
       AX_WRONG_TYPE},
      {"caret inside a role not walked", [](WebTerminal& t) { t.role(t.web, "AXList"); }, AX_WRONG_TYPE},
      {"root without children", [](WebTerminal& t) { t.world.clear_attr(t.window, attr::CHILDREN); },
       AX_ERROR_ATTRIBUTE_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebTerminal t;
    c.change(t);
    auto path = UIElement(t.world, t.window).find_x_term_caret_tree();
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), c.code);
  }
}

TEST(CaretTreeTest, TwoCandidatesTakeTheLaterOneWithAWarning) {
  WebTerminal t;
  Element second = t.world.add_element(7);
  t.text_field(second, true, {"xterm-helper-textarea"});
  t.world.set_children(second, {});
  t.world.set_children(t.web, {t.field, second});
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto path = UIElement(t.world, t.window).find_x_term_caret_tree();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->front().element()->key(), second->key());
  EXPECT_TRUE(capture.sink().contains("Found multiple candidate cursors"));
}

TEST(CaretTreeTest, AdversarialTreesEndWithinTheirLimits) {
  // A cycle back to the root, a chain far deeper than any real tree, and a very wide group.
  {
    WebTerminal t;
    t.world.set_children(t.web, {t.group, t.window});
    t.world.set_attr(t.window, attr::ROLE, AxValue(std::string(role::GROUP)));
    auto path = UIElement(t.world, t.window).find_x_term_caret_tree();
    EXPECT_FALSE(path.has_value());
  }
  {
    WebTerminal t;
    Element parent = t.web;
    for (int i = 0; i < 5000; ++i) {
      Element child = t.world.add_element(7);
      t.role(child, role::GROUP);
      t.world.set_children(parent, {child});
      parent = child;
    }
    t.world.set_children(parent, {t.field});
    CaretSearch search;
    search.calls_left = 1 << 30;  // only the depth cap stops this one
    EXPECT_FALSE(UIElement(t.world, t.window).find_x_term_caret_tree(search).has_value());
    EXPECT_FALSE(search.exhausted);
  }
  {
    WebTerminal t;
    std::vector<Element> many;
    for (int i = 0; i < 5000; ++i) {
      many.push_back(t.world.add_element(7));
      t.role(many.back(), role::GROUP);
      t.world.set_children(many.back(), {});
    }
    many.push_back(t.field);
    t.world.set_children(t.web, many);
    t.world.reset_call_count();
    base::log::ScopedCapture capture(base::log::Level::Warn);
    CaretSearch search;
    EXPECT_FALSE(UIElement(t.world, t.window).find_x_term_caret_tree(search).has_value());
    EXPECT_TRUE(search.exhausted);
    EXPECT_LE(t.world.call_count(), static_cast<uint64_t>(CaretSearch::CALL_BUDGET));
    EXPECT_TRUE(capture.sink().contains("Caret search stopped after its call budget"));
  }
}

TEST(UIElementTest, ReadsAndDebugForm) {
  FakeWorld world;
  Element el = world.add_element(1);
  world.set_attr(el, attr::ROLE, AxValue(int64_t{5}));
  world.set_attr(el, attr::FRAME, AxValue(AxPoint{1, 2}));
  UIElement e(world, el);
  EXPECT_EQ(e.get_string(attr::ROLE).error(), AX_WRONG_TYPE);
  EXPECT_EQ(e.frame().error(), AX_WRONG_TYPE);
  EXPECT_EQ(base::debug(e), "UIElement { role: Err(-1), position: Err(-1) }");
  world.set_attr(el, attr::ROLE, AxValue(std::string("AXGroup")));
  world.set_attr(el, attr::FRAME, AxValue(AxRect{1.5, 2, 10, 20.25}));
  EXPECT_EQ(base::debug(e),
            "UIElement { role: Ok(\"AXGroup\"), position: Ok(\"(1.500, 2.000) - (11.500, 22.250)\") }");
  world.destroy(el);
  EXPECT_EQ(e.get_bool(attr::FOCUSED).error(), AX_ERROR_INVALID_UI_ELEMENT);
}

TEST(UIElementTest, WindowInfo) {
  FakeWorld world;
  Element el = world.add_element(9);
  world.set_window_number(el, 12);
  world.set_windows({{{11, 9, {0, 0, 5, 5}, 0}, true}, {{12, 9, {10, 20, 300, 200}, 3}, false}});
  UIElement e(world, el);
  auto all = e.window_info(true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (window_tracker::WindowInfo{{10, 20, 300, 200}, 9, 3, 12}));
  EXPECT_TRUE(e.window_info(false).has_value());  // the relative window is always listed
  world.set_window_number(el, 13);
  EXPECT_FALSE(e.window_info(true).has_value());
  // No window list at all is an absent answer, not a crash.
  world.set_window_number(el, 12);
  world.set_window_list_available(false);
  EXPECT_FALSE(e.window_info(true).has_value());
}

TEST(UIElementTest, ScreenReaderSwitchFallsBackOnlyWhenUnsupported) {
  FakeWorld world;
  Element manual = world.add_element(1);
  world.set_attr(manual, attr::MANUAL_ACCESSIBILITY, AxValue(false));
  EXPECT_EQ(UIElement(world, manual).enable_screen_reader_accessibility(), AX_SUCCESS);
  Element enhanced = world.add_element(2);
  world.set_attr(enhanced, attr::ENHANCED_USER_INTERFACE, AxValue(false));
  EXPECT_EQ(UIElement(world, enhanced).enable_screen_reader_accessibility(), AX_SUCCESS);
  Element neither = world.add_element(3);
  EXPECT_EQ(UIElement(world, neither).enable_screen_reader_accessibility(), AX_ERROR_ATTRIBUTE_UNSUPPORTED);
  std::vector<std::string> names;
  for (const auto& s : world.sets()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"AXManualAccessibility", "AXManualAccessibility",
                                             "AXEnhancedUserInterface", "AXManualAccessibility",
                                             "AXEnhancedUserInterface"}));
}

}  // namespace
}  // namespace desktop_observer
