#include "yeb_desktop/platform/platform_state.h"

#include "base/log.h"
#include "linux_ax/terminal_id.h"
#include "macos_utils/caret_position.h"
#include "yeb_desktop/platform/terminal_kinds.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::platform {

namespace {

constexpr std::string_view kTarget = "yeb_desktop::platform";
// The product's input method has no installation here, so its identifier cannot be read.
constexpr std::string_view kInputMethodBundleId = "unknown-bundle-id";

using macos_utils::window_server::CaretSearch;
using yeb_util::terminal::Terminal;
namespace wse = macos_utils::window_server::event;

struct CaretRect {
  linux_ax::AxRect r;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Rect")
        .field("position", webview::LogicalPosition{r.x, r.y})
        .field("size", webview::LogicalSize{r.width, r.height})
        .finish();
  }
};

std::optional<Terminal> terminal_of(std::string_view bundle_id) {
  return linux_ax::terminal_for_app_id(bundle_id);
}

}  // namespace

PlatformState::PlatformState(PlatformSender sender, std::shared_ptr<linux_ax::AxWorld> world,
                             PlatformOptions options)
    : sender_(std::move(sender)),
      world_(std::move(world)),
      options_(std::move(options)),
      self_(std::make_shared<PlatformState*>(this)) {
  if (!options_.setting_bool)
    options_.setting_bool = [](std::string_view k, bool d) {
      return yeb_settings::settings::get_bool_or(k, d);
    };
  if (!options_.state_bool)
    options_.state_bool = [](std::string_view k) -> std::optional<bool> {
      auto v = yeb_settings::state::get_bool(k);
      return v ? *v : std::nullopt;
    };
  if (!options_.remove_state)
    options_.remove_state = [](std::string_view k) { (void)yeb_settings::state::remove_value(k); };
}

PlatformState::~PlatformState() {
  *self_ = nullptr;
  window_server_.reset();
}

std::optional<bool> PlatformState::accessibility_is_enabled() {
  int v = accessibility_enabled_.load();
  if (v < 0) {
    const bool trusted = world_ && world_->is_trusted();
    int expected = -1;
    accessibility_enabled_.compare_exchange_strong(expected, trusted ? 1 : 0);
    v = accessibility_enabled_.load();
  }
  return v == 1;
}

void PlatformState::initialize() {
  if (!world_) {
    BASE_WARN(kTarget, "No accessibility world: the focused window and its caret are not followed");
    return;
  }
  if (world_->is_trusted()) world_->set_messaging_timeout(kMessagingTimeout);
  window_server_.reset();
  std::weak_ptr<PlatformState*> weak = self_;
  window_server_ = std::make_unique<macos_utils::window_server::WindowServer>(
      *world_,
      [weak](macos_utils::window_server::WindowServerEvent e) {
        auto self = weak.lock();
        if (!self || !*self) return false;
        (*self)->pump(std::move(e));
        return true;
      },
      options_.schedule);
  // One subscription for the life of the process, however often this runs.
  if (!observing_) {
    observing_ = true;
    world_->observe(linux_ax::notification::kAccessibilityApi, [weak] {
      if (auto self = weak.lock(); self && *self) {
        (void)(*self)->sender_.send_platform(platform_event::AccessibilityUpdateRequested{});
      }
    });
  }
}

void PlatformState::pump(macos_utils::window_server::WindowServerEvent e) {
  auto send = [&](event::Event ev) {
    if (!sender_.send(std::move(ev))) BASE_WARN(kTarget, "Error sending event: EventLoopClosed(..)");
  };
  auto send_platform = [&](PlatformBoundEvent ev) {
    if (!sender_.send_platform(std::move(ev))) BASE_WARN(kTarget, "Error sending event: EventLoopClosed(..)");
  };
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, wse::FocusChanged>) {
          send(event::Event::window(webview::autocomplete_id(), event::window_event::Hide{}));
          if (auto number = world_->window_number(ev.window.element())) {
            send_platform(platform_event::ExternalWindowFocusChanged{PlatformWindowImpl{
                *number, std::move(ev.window), std::nullopt, ev.app.bundle_id, ev.app.pid}});
          }
        } else if constexpr (std::is_same_v<T, wse::WindowDestroyed>) {
          send_platform(platform_event::WindowDestroyed{ev.app});
        } else if constexpr (std::is_same_v<T, wse::ActiveSpaceChanged>) {
          send(event::Event::window(webview::autocomplete_id(), event::window_event::Hide{}));
          send_platform(platform_event::FullscreenStateUpdated{ev.is_fullscreen, std::nullopt});
        } else {
          send_platform(platform_event::CaretPositionUpdateRequested{});
        }
      },
      e);
}

bool PlatformState::input_method_condition(const Terminal& terminal, int32_t pid) {
  if (!is_input_method_terminal(terminal)) return true;
  const std::string prefix = "input-method=" + std::string(kInputMethodBundleId);
  auto enabled = options_.state_bool(prefix + ".enabled");
  if (!enabled || !*enabled) return false;
  const std::string restart =
      prefix + "." + terminal.internal_id() + ".process[" + std::to_string(pid) + "]-requires-restart";
  if (auto needs = options_.state_bool(restart); needs && *needs) return false;
  options_.remove_state(restart);
  return true;
}

void PlatformState::enable_rule(const std::optional<Terminal>& terminal, int32_t pid) {
  bool answer = false;
  if (terminal) {
    const bool disabled =
        options_.setting_bool("integrations." + terminal->internal_id() + ".disabled", false);
    if (!disabled && input_method_condition(*terminal, pid)) {
      answer = !options_.setting_bool("autocomplete.disable", false) && world_ && world_->is_trusted();
    }
  }
  (void)sender_.send(
      event::Event::window(webview::autocomplete_id(), event::window_event::SetEnabled{answer}));
}

void PlatformState::handle(PlatformBoundEvent e, PlatformWindows& windows) {
  BASE_DEBUG(kTarget, "Handling platform event: " + base::debug(e));
  using namespace platform_event;
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, Initialize>) {
          initialize();
        } else if constexpr (std::is_same_v<T, InitializePostRun>) {
          // The popup never takes the focus by how its window is built (no focus on map or click),
          // so there is nothing to add to the toolkit's classes here.
        } else if constexpr (std::is_same_v<T, EditBufferChanged>) {
          if (auto r = refresh_window_position(); !r) {
            BASE_ERROR(kTarget, "Failed to refresh window position", base::log::disp("err", r.error()));
          }
        } else if constexpr (std::is_same_v<T, CaretPositionUpdateRequested>) {
          if (auto r = refresh_window_position(); !r) {
            BASE_DEBUG(kTarget, "Failed to refresh window position", base::log::disp("e", r.error()));
          }
        } else if constexpr (std::is_same_v<T, FullscreenStateUpdated>) {
          bool regular;
          if (ev.fullscreen) {
            regular = false;
          } else if (ev.dashboard_visible) {
            regular = *ev.dashboard_visible;
          } else {
            regular = windows.dashboard_visible().value_or(false);
          }
          if (windows.activation_policy_is_regular() != regular) {
            BASE_DEBUG(kTarget, "Setting application policy",
                       base::log::f("policy", std::string(regular ? "Regular" : "Accessory")));
            windows.set_activation_policy(regular);
          }
        } else if constexpr (std::is_same_v<T, AccessibilityUpdated>) {
          accessibility_enabled_.store(ev.enabled ? 1 : 0);
          if (auto r = options_.broadcast_accessibility(ev.enabled); !r) {
            BASE_ERROR(kTarget, "Failed to broadcast notification", base::log::disp("err", r.error()));
          }
          (void)sender_.send(event::event_kind::ReloadAccessibility{});
        } else if constexpr (std::is_same_v<T, AccessibilityUpdateRequested>) {
          std::weak_ptr<PlatformState*> weak = self_;
          options_.schedule(kPermissionCheckDelay, [weak] {
            auto self = weak.lock();
            if (!self || !*self) return;
            PlatformState& s = **self;
            const bool trusted = s.world_ && s.world_->is_trusted();
            (void)s.sender_.send_platform(AccessibilityUpdated{trusted});
            if (trusted) s.world_->set_messaging_timeout(kMessagingTimeout);
          });
        } else if constexpr (std::is_same_v<T, AppWindowFocusChanged>) {
          if (ev.window_id == webview::dashboard_id() && ev.focused) {
            BASE_DEBUG(kTarget, "Sending FullscreenStateUpdated");
            (void)sender_.send_platform(FullscreenStateUpdated{ev.fullscreen, ev.visible});
          }
        } else if constexpr (std::is_same_v<T, WindowDestroyed>) {
          std::lock_guard lk(active_mu_);
          if (active_window_ && active_window_->bundle_id == ev.app.bundle_id) {
            active_window_.reset();
            (void)sender_.send(event::Event::window(webview::autocomplete_id(), event::window_event::Hide{}));
          }
        } else if constexpr (std::is_same_v<T, ExternalWindowFocusChanged>) {
          const auto terminal = terminal_of(ev.window.bundle_id);
          const auto info = ev.window.ui_element.window_info(true);
          const std::optional<int64_t> layer = info ? std::optional<int64_t>(info->layer) : std::nullopt;
          if (layer && *layer == 0) {
            enable_rule(terminal, ev.window.pid);
            std::lock_guard lk(active_mu_);
            active_window_ = std::move(ev.window);
          }
          BASE_DEBUG(kTarget, "Setting window level to " + base::debug(layer));
          (void)windows.set_autocomplete_level(layer && *layer != 0 ? *layer : kFloatingWindowLevel);
        }
      },
      e.v);
}

base::Result<linux_ax::AxRect, std::string> PlatformState::x_term_caret(PlatformWindowImpl& window) {
  // One budget for every walk of this refresh: the cached elements first, then the whole window.
  CaretSearch search;
  std::optional<std::vector<UIElement>> found;
  if (window.x_term_tree_cache) {
    auto& cache = *window.x_term_tree_cache;
    BASE_DEBUG(kTarget, "About to walk through " + std::to_string(cache.size()));
    for (size_t i = 0; i < cache.size() && !search.exhausted; ++i) {
      search.visited.clear();
      if (auto path = cache[i].find_x_term_caret_tree(search)) {
        path->insert(path->end(), cache.begin() + static_cast<std::ptrdiff_t>(i) + 1, cache.end());
        found = std::move(*path);
        break;
      }
    }
  }
  if (!found && !search.exhausted) {
    search.visited.clear();
    if (auto path = window.ui_element.find_x_term_caret_tree(search)) found = std::move(*path);
  }
  window.x_term_tree_cache = std::move(found);
  if (!window.x_term_tree_cache || window.x_term_tree_cache->empty()) {
    return base::err(std::string("Failed to get cursor position"));
  }
  auto frame = window.x_term_tree_cache->front().frame();
  if (!frame) return base::err(std::string("Failed to get cursor position"));
  return *frame;
}

base::Result<void, std::string> PlatformState::refresh_window_position() {
  std::lock_guard lk(active_mu_);
  if (!active_window_) return base::err(std::string("No active window"));
  const auto terminal = terminal_of(active_window_->bundle_id);
  linux_ax::AxRect caret;
  if (terminal && is_web_view_terminal(*terminal)) {
    auto r = x_term_caret(*active_window_);
    if (!r) return base::err(r.error());
    caret = *r;
  } else if (terminal && is_input_method_terminal(*terminal)) {
    BASE_DEBUG(kTarget, "Sending notif com.belvane.driftquill.edit_buffer_updated");
    world_->post(linux_ax::notification::kEditBufferUpdated);
    return {};
  } else {
    auto pos = macos_utils::caret_position::get_caret_position(*world_, true);
    if (!pos.valid) return base::err(std::string("Failed to get cursor position"));
    caret = linux_ax::AxRect{pos.x, pos.y, kCaretWidth, pos.height};
  }
  BASE_DEBUG(kTarget, "Sending caret update " + base::debug(CaretRect{caret}));
  event::window_event::UpdateWindowGeometry geometry;
  geometry.position = webview::WindowPosition{webview::RelativeToCaret{
      webview::LogicalPosition{caret.x, caret.y}, webview::LogicalSize{caret.width, caret.height},
      webview::CaretOrigin::TopLeft}};
  (void)sender_.send(event::Event::window(webview::autocomplete_id(), std::move(geometry)));
  return {};
}

std::optional<PlatformWindow> PlatformState::get_active_window() {
  std::optional<PlatformWindowImpl> copy;
  {
    std::lock_guard lk(active_mu_);
    copy = active_window_;
  }
  if (!copy) return std::nullopt;
  auto info = copy->ui_element.window_info(false);
  if (!info) return std::nullopt;
  return PlatformWindow{info->bounds, std::move(*copy)};
}

}  // namespace yeb_desktop::platform
