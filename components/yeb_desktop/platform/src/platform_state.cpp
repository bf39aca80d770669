#include "yeb_desktop/platform/platform_state.h"

#include "base/log.h"
#include "desktop_observer/caret_position.h"
#include "linux_ax/terminal_id.h"
#include "yeb_desktop/platform/terminal_kinds.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::platform {

namespace {

constexpr std::string_view TARGET = "yeb_desktop::platform";
// The product's input method has no installation here, so its identifier cannot be read.
constexpr std::string_view INPUT_METHOD_BUNDLE_ID = "unknown-bundle-id";

using desktop_observer::window_tracker::CaretSearch;
using yeb_util::terminal::Terminal;
namespace wse = desktop_observer::window_tracker::event;

struct CaretRect {
  linux_ax::AxRect r;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Rect")
        .field("position", core::webview::LogicalPosition{r.x, r.y})
        .field("size", core::webview::LogicalSize{r.width, r.height})
        .finish();
  }
};

std::optional<Terminal> terminal_of(std::string_view bundle_id) {
  return linux_ax::terminal_for_app_id(bundle_id);
}

// The window's accessibility element, carried through the main loop by the focus event.
class ElementHandle final : public core::platform::ExternalWindowHandle {
 public:
  explicit ElementHandle(UIElement e) : element(std::move(e)) {}
  void debug_fmt(base::Formatter& f) const override { element.debug_fmt(f); }
  UIElement element;
};

}  // namespace

void PlatformWindowImpl::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PlatformWindowImpl")
      .field("window_id", window_id)
      .field("ui_element", ui_element)
      .field("x_term_tree_cache", x_term_tree_cache)
      .field("bundle_id", bundle_id)
      .field("pid", pid)
      .finish();
}

core::platform::ExternalWindow external_window(core::platform::ExternalWindowId number, UIElement element,
                                               core::platform::ApplicationSpecifier app) {
  return core::platform::ExternalWindow{number, std::move(app),
                                        std::make_shared<const ElementHandle>(std::move(element))};
}

PlatformState::PlatformState(PlatformSender sender, std::shared_ptr<linux_ax::AxWorld> world,
                             PlatformOptions options)
    : sender_(std::move(sender)),
      world_(std::move(world)),
      options_(std::move(options)),
      self_(std::make_shared<std::atomic<PlatformState*>>(this)) {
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
  self_->store(nullptr);
  if (!world_) return;
  // Jobs run in order: once this one has run, none that saw this state alive is still running, and
  // the window server leaves the world from the thread it lives on.
  linux_ax::on_world_thread(*world_, [this] { window_tracker_.reset(); });
}

void PlatformState::on_world(std::function<void(PlatformState&)> job) {
  if (!world_) return;
  world_->dispatch([weak = std::weak_ptr(self_), job = std::move(job)] {
    auto self = weak.lock();
    if (!self) return;
    if (PlatformState* s = self->load()) job(*s);
  });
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
  if (world_->is_trusted()) world_->set_messaging_timeout(MESSAGING_TIMEOUT);
  window_tracker_.reset();
  std::weak_ptr<std::atomic<PlatformState*>> weak = self_;
  auto alive = [weak]() -> PlatformState* {
    auto self = weak.lock();
    return self ? self->load() : nullptr;
  };
  // The window server's delayed reports wait on the main context's timers and run back here.
  desktop_observer::window_tracker::Scheduler schedule =
      [alive, schedule = options_.schedule](std::chrono::milliseconds delay, std::function<void()> fn) {
        schedule(delay, [alive, fn = std::move(fn)]() mutable {
          if (PlatformState* s = alive()) s->on_world([fn = std::move(fn)](PlatformState&) { fn(); });
        });
      };
  window_tracker_ = std::make_unique<desktop_observer::window_tracker::WindowServer>(
      *world_,
      [alive](desktop_observer::window_tracker::WindowServerEvent e) {
        PlatformState* s = alive();
        if (!s) return false;
        s->pump(std::move(e));
        return true;
      },
      std::move(schedule));
  // One subscription for the life of the process, however often this runs.
  if (!observing_) {
    observing_ = true;
    world_->observe(linux_ax::notification::ACCESSIBILITY_API, [alive] {
      if (PlatformState* s = alive()) {
        (void)s->sender_.send_platform(core::platform::platform_event::AccessibilityUpdateRequested{});
      }
    });
  }
}

void PlatformState::pump(desktop_observer::window_tracker::WindowServerEvent e) {
  auto send = [&](core::event::Event ev) {
    if (!sender_.send(std::move(ev))) BASE_WARN(TARGET, "Error sending event: EventLoopClosed(..)");
  };
  auto send_platform = [&](core::platform::PlatformBoundEvent ev) {
    if (!sender_.send_platform(std::move(ev))) BASE_WARN(TARGET, "Error sending event: EventLoopClosed(..)");
  };
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, wse::FocusChanged>) {
          send(core::event::Event::window(core::webview::autocomplete_id(),
                                          core::event::window_event::Hide{}));
          if (auto number = world_->window_number(ev.window.element())) {
            send_platform(core::platform::platform_event::ExternalWindowFocusChanged{
                external_window(*number, std::move(ev.window), {ev.app.pid, ev.app.bundle_id})});
          }
        } else if constexpr (std::is_same_v<T, wse::WindowDestroyed>) {
          send_platform(core::platform::platform_event::WindowDestroyed{{ev.app.pid, ev.app.bundle_id}});
        } else if constexpr (std::is_same_v<T, wse::ActiveSpaceChanged>) {
          send(core::event::Event::window(core::webview::autocomplete_id(),
                                          core::event::window_event::Hide{}));
          send_platform(
              core::platform::platform_event::FullscreenStateUpdated{ev.is_fullscreen, std::nullopt});
        } else {
          send_platform(core::platform::platform_event::CaretPositionUpdateRequested{});
        }
      },
      e);
}

bool PlatformState::input_method_condition(const Terminal& terminal, int32_t pid) {
  if (!is_input_method_terminal(terminal)) return true;
  const std::string prefix = "input-method=" + std::string(INPUT_METHOD_BUNDLE_ID);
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
  (void)sender_.send(core::event::Event::window(core::webview::autocomplete_id(),
                                                core::event::window_event::SetEnabled{answer}));
}

void PlatformState::focus_changed(const core::platform::ExternalWindow& focused) {
  const auto* handle = dynamic_cast<const ElementHandle*>(focused.handle.get());
  if (!handle) return;  // not a window this layer found
  PlatformWindowImpl window{focused.window_id, handle->element, std::nullopt, focused.app.bundle_id,
                            focused.app.pid};
  const auto terminal = terminal_of(window.bundle_id);
  const auto info = window.ui_element.window_info(true);
  const std::optional<int64_t> layer = info ? std::optional<int64_t>(info->layer) : std::nullopt;
  if (layer && *layer == 0) {
    enable_rule(terminal, window.pid);
    auto on_screen = window.ui_element.window_info(false);
    std::lock_guard lk(active_mu_);
    active_window_ = std::move(window);
    active_frame_ = on_screen ? std::optional(on_screen->bounds) : std::nullopt;
  }
  (void)sender_.send_platform(core::platform::platform_event::ExternalWindowLayerFound{layer});
}

void PlatformState::request_refresh(bool edit_buffer) {
  const uint64_t request = ++refresh_requested_;
  on_world([request, edit_buffer](PlatformState& s) {
    // A newer request waits behind this one: it alone is worth the requests.
    if (request != s.refresh_requested_.load()) return;
    if (auto r = s.refresh(request); !r) {
      if (edit_buffer) {
        BASE_ERROR(TARGET, "Failed to refresh window position", base::log::disp("err", r.error()));
      } else {
        BASE_DEBUG(TARGET, "Failed to refresh window position", base::log::disp("e", r.error()));
      }
    }
  });
}

void PlatformState::handle(core::platform::PlatformBoundEvent e, PlatformWindows& windows) {
  BASE_DEBUG(TARGET, "Handling platform event: " + base::debug(e));
  using namespace core::platform::platform_event;
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, Initialize>) {
          if (!world_) {
            BASE_WARN(TARGET, "No accessibility world: the focused window and its caret are not followed");
            return;
          }
          on_world([](PlatformState& s) { s.initialize(); });
        } else if constexpr (std::is_same_v<T, InitializePostRun>) {
          // The popup never takes the focus by how its window is built (no focus on map or click),
          // so there is nothing to add to the toolkit's classes here.
        } else if constexpr (std::is_same_v<T, EditBufferChanged>) {
          request_refresh(true);
        } else if constexpr (std::is_same_v<T, CaretPositionUpdateRequested>) {
          request_refresh(false);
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
            BASE_DEBUG(TARGET, "Setting application policy",
                       base::log::f("policy", std::string(regular ? "Regular" : "Accessory")));
            windows.set_activation_policy(regular);
          }
        } else if constexpr (std::is_same_v<T, AccessibilityUpdated>) {
          accessibility_enabled_.store(ev.enabled ? 1 : 0);
          if (auto r = options_.broadcast_accessibility(ev.enabled); !r) {
            BASE_ERROR(TARGET, "Failed to broadcast notification", base::log::disp("err", r.error()));
          }
          (void)sender_.send(core::event::event_kind::ReloadAccessibility{});
        } else if constexpr (std::is_same_v<T, AccessibilityUpdateRequested>) {
          std::weak_ptr<std::atomic<PlatformState*>> weak = self_;
          options_.schedule(PERMISSION_CHECK_DELAY, [weak] {
            auto self = weak.lock();
            PlatformState* s = self ? self->load() : nullptr;
            if (!s || !s->world_) return;
            s->on_world([](PlatformState& st) {
              const bool trusted = st.world_->is_trusted();
              (void)st.sender_.send_platform(AccessibilityUpdated{trusted});
              if (trusted) st.world_->set_messaging_timeout(MESSAGING_TIMEOUT);
            });
          });
        } else if constexpr (std::is_same_v<T, AppWindowFocusChanged>) {
          if (ev.window_id == core::webview::dashboard_id() && ev.focused) {
            BASE_DEBUG(TARGET, "Sending FullscreenStateUpdated");
            (void)sender_.send_platform(FullscreenStateUpdated{ev.fullscreen, ev.visible});
          }
        } else if constexpr (std::is_same_v<T, WindowDestroyed>) {
          // In order with the focus changes before it, which the world's thread records.
          on_world([app = std::move(ev.app)](PlatformState& s) {
            std::lock_guard lk(s.active_mu_);
            if (s.active_window_ && s.active_window_->bundle_id == app.bundle_id) {
              s.active_window_.reset();
              s.active_frame_.reset();
              (void)s.sender_.send(core::event::Event::window(core::webview::autocomplete_id(),
                                                              core::event::window_event::Hide{}));
            }
          });
        } else if constexpr (std::is_same_v<T, ExternalWindowFocusChanged>) {
          on_world([window = std::move(ev.window)](PlatformState& s) { s.focus_changed(window); });
        } else if constexpr (std::is_same_v<T, ExternalWindowLayerFound>) {
          BASE_DEBUG(TARGET, "Setting window level to " + base::debug(ev.layer));
          (void)windows.set_autocomplete_level(ev.layer && *ev.layer != 0 ? *ev.layer
                                                                          : FLOATING_WINDOW_LEVEL);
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
    BASE_DEBUG(TARGET, "About to walk through " + std::to_string(cache.size()));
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
  return refresh(refresh_requested_.load());
}

base::Result<void, std::string> PlatformState::refresh(uint64_t request) {
  // Work on a copy: the main thread reads the active window meanwhile and must never wait for the
  // requests below.
  std::optional<PlatformWindowImpl> window;
  {
    std::lock_guard lk(active_mu_);
    window = active_window_;
  }
  if (!window) return base::err(std::string("No active window"));
  // The frame first, so the placement sent below is measured against where the window is now.
  auto on_screen = window->ui_element.window_info(false);
  auto keep = [&] {
    std::lock_guard lk(active_mu_);
    if (!active_window_ || active_window_->window_id != window->window_id ||
        active_window_->pid != window->pid)
      return false;  // the focus moved on meanwhile
    active_window_->x_term_tree_cache = window->x_term_tree_cache;
    active_frame_ = on_screen ? std::optional(on_screen->bounds) : std::nullopt;
    return true;
  };
  const auto terminal = terminal_of(window->bundle_id);
  linux_ax::AxRect caret;
  if (terminal && is_web_view_terminal(*terminal)) {
    auto r = x_term_caret(*window);
    (void)keep();
    if (!r) return base::err(r.error());
    caret = *r;
  } else if (terminal && is_input_method_terminal(*terminal)) {
    (void)keep();
    BASE_DEBUG(TARGET, "Sending notif com.belvane.driftquill.edit_buffer_updated");
    world_->post(linux_ax::notification::EDIT_BUFFER_UPDATED);
    return {};
  } else {
    auto pos = desktop_observer::caret_position::get_caret_position(*world_, true);
    (void)keep();
    if (!pos.valid) return base::err(std::string("Failed to get cursor position"));
    caret = linux_ax::AxRect{pos.x, pos.y, CARET_WIDTH, pos.height};
  }
  if (request != refresh_requested_.load()) {
    BASE_DEBUG(TARGET, "Dropping a caret position a newer refresh overtook");
    return {};
  }
  BASE_DEBUG(TARGET, "Sending caret update " + base::debug(CaretRect{caret}));
  core::event::window_event::UpdateWindowGeometry geometry;
  geometry.position = core::webview::WindowPosition{core::webview::RelativeToCaret{
      core::webview::LogicalPosition{caret.x, caret.y}, core::webview::LogicalSize{caret.width, caret.height},
      core::webview::CaretOrigin::TopLeft}};
  (void)sender_.send(core::event::Event::window(core::webview::autocomplete_id(), std::move(geometry)));
  return {};
}

std::optional<PlatformWindow> PlatformState::get_active_window() {
  std::lock_guard lk(active_mu_);
  if (!active_window_ || !active_frame_) return std::nullopt;
  return PlatformWindow{*active_frame_, *active_window_};
}

}  // namespace yeb_desktop::platform
