#include "desktop_observer/window_tracker/ui_element.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/log.h"

namespace desktop_observer::window_tracker {

namespace {

constexpr std::string_view TARGET = "macos_utils::window_server::ui_element";
constexpr std::string_view XTERM_CLASS = "xterm-helper-textarea";
constexpr std::array<std::string_view, 6> DESCEND_ROLES = {
    linux_ax::role::GROUP,      linux_ax::role::WEB_AREA,    linux_ax::role::BROWSER,
    linux_ax::role::TEXT_FIELD, linux_ax::role::SCROLL_AREA, linux_ax::role::APPLICATION};

template <class T>
base::Result<T, int32_t> typed(linux_ax::AxResult r) {
  if (!r) return base::err(r.error());
  if (const T* v = r->get<T>()) return *v;
  return base::err(linux_ax::AX_WRONG_TYPE);
}

std::string three(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// One request to the other application, if the search may still make one.
bool spend(CaretSearch& s) {
  if (s.calls_left <= 0) {
    s.exhausted = true;
    return false;
  }
  --s.calls_left;
  return true;
}

}  // namespace

void WindowInfo::debug_fmt(base::Formatter& f) const {
  f.debug_struct("WindowInfo")
      .field("bounds", std::array<double, 4>{bounds.x, bounds.y, bounds.width, bounds.height})
      .field("owner_pid", owner_pid)
      .field("layer", layer)
      .field("window_id", window_id)
      .finish();
}

bool UIElement::same_as(const UIElement& other) const {
  return element_ && other.element_ && element_->key() == other.element_->key();
}

base::Result<bool, int32_t> UIElement::get_bool(std::string_view name) const {
  return typed<bool>(world_->copy_attr(element_, name));
}

base::Result<UIElement, int32_t> UIElement::get_element(std::string_view name) const {
  auto r = typed<linux_ax::Element>(world_->copy_attr(element_, name));
  if (!r) return base::err(r.error());
  if (!*r) return base::err(linux_ax::AX_WRONG_TYPE);
  return UIElement(*world_, std::move(*r));
}

base::Result<std::string, int32_t> UIElement::get_string(std::string_view name) const {
  return typed<std::string>(world_->copy_attr(element_, name));
}

base::Result<linux_ax::AxArray, int32_t> UIElement::get_array(std::string_view name) const {
  return typed<linux_ax::AxArray>(world_->copy_attr(element_, name));
}

base::Result<AxRect, int32_t> UIElement::frame() const {
  return typed<AxRect>(world_->copy_attr(element_, linux_ax::attr::FRAME));
}

std::optional<WindowInfo> UIElement::window_info(bool all_windows) const {
  auto number = world_->window_number(element_);
  if (!number) return std::nullopt;
  // No window list at all is the same answer as a window not in it.
  auto rows = world_->window_list(all_windows, all_windows ? 0 : *number);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.number == *number) return WindowInfo{row.bounds, row.owner_pid, row.layer, *number};
  }
  return std::nullopt;
}

int32_t UIElement::enable_screen_reader_accessibility() const {
  const int32_t first = world_->set_bool_attr(element_, linux_ax::attr::MANUAL_ACCESSIBILITY, true);
  if (first != linux_ax::AX_ERROR_ATTRIBUTE_UNSUPPORTED) return first;
  return world_->set_bool_attr(element_, linux_ax::attr::ENHANCED_USER_INTERFACE, true);
}

base::Result<std::vector<UIElement>, int32_t> UIElement::find_x_term_caret_tree(CaretSearch& search) const {
  auto found = this->search(search, 0);
  if (search.exhausted) {
    BASE_WARN(TARGET, "Caret search stopped after its call budget",
              base::log::f("calls", CaretSearch::CALL_BUDGET));
  }
  return found;
}

base::Result<std::vector<UIElement>, int32_t> UIElement::search(CaretSearch& s, int depth) const {
  using namespace linux_ax;
  // A tree deeper than any real one, or one that leads back to an element already seen, ends here.
  if (depth > s.max_depth || !element_) return base::err(AX_WRONG_TYPE);
  if (!s.visited.insert(element_->key()).second) return base::err(AX_WRONG_TYPE);

  // The caret test on the element itself; a failed read only ends the test.
  if (spend(s)) {
    if (auto role = get_string(attr::ROLE); role && *role == role::TEXT_FIELD && spend(s)) {
      if (auto focused = get_bool(attr::FOCUSED); focused && *focused && spend(s)) {
        if (auto classes = get_array(attr::DOM_CLASS_LIST)) {
          for (const auto& c : *classes) {
            if (const std::string* text = c.get<std::string>(); text && *text == XTERM_CLASS) {
              return std::vector<UIElement>{*this};
            }
          }
        }
      }
    }
  }
  if (!spend(s)) return base::err(AX_WRONG_TYPE);
  auto children = get_array(attr::CHILDREN);
  if (!children) return base::err(children.error());

  std::optional<std::vector<UIElement>> last;
  int found = 0;
  for (const auto& c : *children) {
    if (s.exhausted) break;
    const Element* el = c.get<Element>();
    if (!el || !*el) continue;
    UIElement child(*world_, *el);
    if (!spend(s)) break;
    auto role = child.get_string(attr::ROLE);
    if (!role) continue;
    if (std::find(DESCEND_ROLES.begin(), DESCEND_ROLES.end(), *role) == DESCEND_ROLES.end()) continue;
    if (auto path = child.search(s, depth + 1)) {
      ++found;
      last = std::move(*path);
    }
  }
  if (found >= 2) BASE_WARN(TARGET, "Found multiple candidate cursors");
  if (!last) return base::err(AX_WRONG_TYPE);
  last->push_back(*this);
  return std::move(*last);
}

void UIElement::debug_fmt(base::Formatter& f) const {
  auto role = get_string(linux_ax::attr::ROLE);
  auto fr = frame();
  std::string role_text =
      role ? "Ok(" + base::debug(*role) + ")" : "Err(" + std::to_string(role.error()) + ")";
  std::string pos_text;
  if (fr) {
    pos_text = "Ok(" +
               base::debug("(" + three(fr->x) + ", " + three(fr->y) + ") - (" + three(fr->x + fr->width) +
                           ", " + three(fr->y + fr->height) + ")") +
               ")";
  } else {
    pos_text = "Err(" + std::to_string(fr.error()) + ")";
  }
  struct Raw {
    std::string text;
    void debug_fmt(base::Formatter& g) const { g.write(text); }
  };
  f.debug_struct("UIElement").field("role", Raw{role_text}).field("position", Raw{pos_text}).finish();
}

}  // namespace desktop_observer::window_tracker
