#include "linux_ax/atspi_world.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "base/log.h"
#include "linux_ax/terminal_id.h"
#include "x11_windows.h"

namespace linux_ax {

namespace {

constexpr std::string_view kTarget = "linux_ax::atspi_world";

// A bound on the fallback search for the focused element when no focus event was seen: another
// application's tree may be huge or malformed.
constexpr int kFocusSearchDepth = 32;
constexpr int kFocusSearchBudget = 2000;
constexpr int kMaxChildren = 1024;

template <class T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* owned) : p(owned) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

struct ErrorPtr {
  GError* e = nullptr;
  ~ErrorPtr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
};

AxCode code_of(const GError* e) {
  if (!e) return kAxSuccess;
  std::string_view msg = e->message ? e->message : "";
  if (msg.find("imeout") != std::string_view::npos || msg.find("timed out") != std::string_view::npos ||
      msg.find("NoReply") != std::string_view::npos) {
    return kAxErrorCannotComplete;
  }
  return kAxErrorInvalidUIElement;
}

class AtspiRef : public ElementRef {
 public:
  enum class Kind : uint8_t { SystemWide, App, Object };
  AtspiRef(Kind k, int64_t owner, AtspiAccessible* object) : kind(k), pid(owner), acc(object) {
    if (acc) g_object_ref(acc);
  }
  ~AtspiRef() override {
    if (acc) g_object_unref(acc);
  }
  std::string key() const override {
    switch (kind) {
      case Kind::SystemWide:
        return "system-wide";
      case Kind::App:
        return "app:" + std::to_string(pid);
      case Kind::Object:
        break;
    }
    const AtspiObject* o = ATSPI_OBJECT(acc);
    std::string bus = (o->app && o->app->bus_name) ? o->app->bus_name : "";
    return bus + ":" + (o->path ? o->path : "");
  }
  Kind kind;
  int64_t pid;
  AtspiAccessible* acc;
};

const AtspiRef* ref_of(const Element& el) { return dynamic_cast<const AtspiRef*>(el.get()); }

Element wrap(AtspiAccessible* acc) {
  if (!acc) return nullptr;
  return std::make_shared<AtspiRef>(AtspiRef::Kind::Object, 0, acc);
}

std::string_view ax_role(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_APPLICATION:
      return role::kApplication;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return role::kWindow;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
      return role::kTextField;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return role::kTextArea;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return role::kWebArea;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_INTERNAL_FRAME:
      return role::kGroup;
    case ATSPI_ROLE_EMBEDDED:
      return role::kBrowser;
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return role::kScrollArea;
    default:
      return role::kUnknown;
  }
}

class AtspiWorld : public AxWorld {
 public:
  bool start() {
    if (atspi_init() > 1) return false;
    x11_ = x11::Windows::open();
    if (!x11_) return false;
    ErrorPtr err;
    session_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (session_) {
      trusted_ = read_is_enabled();
      status_sub_ = g_dbus_connection_signal_subscribe(
          session_.get(), "org.a11y.Bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE, &AtspiWorld::on_status_changed, this,
          nullptr);
    }
    listener_ = atspi_event_listener_new(&AtspiWorld::on_event, this, nullptr);
    for (const char* type : {"object:state-changed:focused", "window:activate", "window:deactivate"}) {
      ErrorPtr e;
      if (!atspi_event_listener_register(listener_, type, e.out())) {
        BASE_WARN(kTarget, "Cannot listen to accessibility events", base::log::f("type", std::string(type)));
      }
    }
    x_source_ = add_x_source();
    if (auto c = x11_->clients()) remember_clients(*c);
    last_active_ = x11_->active_window();
    // Events already queued while connecting.
    x11_->dispatch([this](x11::RootChange ch, uint32_t w) { on_root_change(ch, w); });
    return true;
  }

  ~AtspiWorld() override {
    if (x_source_) g_source_remove(x_source_);
    if (listener_) {
      for (const char* type : {"object:state-changed:focused", "window:activate", "window:deactivate"}) {
        atspi_event_listener_deregister(listener_, type, nullptr);
      }
      g_object_unref(listener_);
    }
    if (status_sub_ && session_) g_dbus_connection_signal_unsubscribe(session_.get(), status_sub_);
    if (focused_) g_object_unref(focused_);
  }

  bool is_trusted() override { return trusted_; }

  bool request_trust() override {
    if (!session_) return false;
    ErrorPtr err;
    GVariant* r = g_dbus_connection_call_sync(
        session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, err.out());
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

  void set_messaging_timeout(double seconds) override {
    const int ms = std::max(1, static_cast<int>(seconds * 1000));
    atspi_set_timeout(ms, std::max(ms, 1000));
  }

  Element system_wide() override {
    return std::make_shared<AtspiRef>(AtspiRef::Kind::SystemWide, 0, nullptr);
  }
  Element application(int64_t pid) override {
    return std::make_shared<AtspiRef>(AtspiRef::Kind::App, pid, nullptr);
  }

  AxResult copy_attr(const Element& el, std::string_view name) override {
    ++calls_;
    const AtspiRef* r = ref_of(el);
    if (!r) return base::err(kAxErrorIllegalArgument);
    switch (r->kind) {
      case AtspiRef::Kind::SystemWide:
        if (name == attr::kFocusedUIElement) return focused_element(std::nullopt);
        return base::err(kAxErrorAttributeUnsupported);
      case AtspiRef::Kind::App:
        return app_attr(r->pid, name);
      case AtspiRef::Kind::Object:
        return object_attr(r->acc, name);
    }
    return base::err(kAxErrorFailure);
  }

  AxResult copy_param_attr(const Element& el, std::string_view name, const AxValue& param) override {
    ++calls_;
    const AtspiRef* r = ref_of(el);
    if (!r || r->kind != AtspiRef::Kind::Object) return base::err(kAxErrorIllegalArgument);
    if (name != attr::kBoundsForRange) return base::err(kAxErrorAttributeUnsupported);
    const AxRange* range = param.get<AxRange>();
    if (!range || range->location < 0 || range->length < 0) return base::err(kAxErrorIllegalArgument);
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(r->acc));
    if (!text) return base::err(kAxErrorAttributeUnsupported);
    ErrorPtr err;
    const gint start = static_cast<gint>(std::min<int64_t>(range->location, G_MAXINT - 1));
    AtspiRect* rect = nullptr;
    if (range->length <= 1) {
      rect = atspi_text_get_character_extents(text.get(), start, ATSPI_COORD_TYPE_SCREEN, err.out());
      // A caret after the last character has no character of its own: stand just right of the
      // previous one.
      if (rect && rect->width == 0 && rect->height == 0 && start > 0) {
        ErrorPtr e2;
        AtspiRect* prev =
            atspi_text_get_character_extents(text.get(), start - 1, ATSPI_COORD_TYPE_SCREEN, e2.out());
        if (prev && (prev->width || prev->height)) {
          prev->x += prev->width;
          g_boxed_free(ATSPI_TYPE_RECT, rect);
          rect = prev;
        } else if (prev) {
          g_boxed_free(ATSPI_TYPE_RECT, prev);
        }
      }
    } else {
      const gint end = static_cast<gint>(std::min<int64_t>(range->location + range->length, G_MAXINT));
      rect = atspi_text_get_range_extents(text.get(), start, end, ATSPI_COORD_TYPE_SCREEN, err.out());
    }
    if (!rect) return base::err(err.e ? code_of(err.e) : kAxErrorNoValue);
    AxRect out{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    return AxValue(out);
  }

  AxCode set_bool_attr(const Element& el, std::string_view name, bool value) override {
    ++calls_;
    if (!ref_of(el)) return kAxErrorIllegalArgument;
    // Toolkits that build their tree only for assistive technology (web views) follow the desktop's
    // accessibility switch; there is no per-application one.
    if ((name == attr::kManualAccessibility || name == attr::kEnhancedUserInterface) && value) {
      return request_trust() ? kAxSuccess : kAxErrorCannotComplete;
    }
    return kAxErrorAttributeUnsupported;
  }

  std::optional<uint32_t> window_number(const Element& el) override {
    const AtspiRef* r = ref_of(el);
    if (!r || r->kind == AtspiRef::Kind::SystemWide) return std::nullopt;
    int64_t pid = r->pid;
    std::optional<AxRect> frame;
    if (r->kind == AtspiRef::Kind::Object) {
      ErrorPtr err;
      pid = atspi_accessible_get_process_id(r->acc, err.out());
      if (err.e) return std::nullopt;
      if (GObjectPtr<AtspiComponent> comp{atspi_accessible_get_component_iface(r->acc)}) {
        ErrorPtr e2;
        if (AtspiRect* rect = atspi_component_get_extents(comp.get(), ATSPI_COORD_TYPE_SCREEN, e2.out())) {
          frame = AxRect{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
          g_boxed_free(ATSPI_TYPE_RECT, rect);
        }
      }
    }
    auto clients = x11_->clients();
    if (!clients) return std::nullopt;
    remember_clients(*clients);
    // Accessibility objects know their process, not their X window: match by process, then by how
    // much of the element lies in the window.
    std::optional<uint32_t> best;
    double best_area = -1;
    auto active = x11_->active_window();
    for (const auto& c : *clients) {
      if (c.pid != pid) continue;
      double area = 0;
      if (frame) {
        const double w =
            std::min(frame->x + frame->width, c.frame.x + c.frame.width) - std::max(frame->x, c.frame.x);
        const double h =
            std::min(frame->y + frame->height, c.frame.y + c.frame.height) - std::max(frame->y, c.frame.y);
        area = (w > 0 && h > 0) ? w * h : 0;
      } else if (active && *active == c.id) {
        area = 1;
      }
      if (area > best_area) {
        best_area = area;
        best = c.id;
      }
    }
    return best;
  }

  std::optional<std::vector<WindowRow>> window_list(bool all, uint32_t relative_to) override {
    auto clients = x11_->clients();
    if (!clients) return std::nullopt;
    remember_clients(*clients);
    std::vector<WindowRow> rows;
    for (const auto& c : *clients) {
      if (!all && !c.on_screen && c.id != relative_to) continue;
      rows.push_back(WindowRow{c.id, c.pid, c.frame, c.normal ? 0 : 3});
    }
    return rows;
  }

  base::Result<ObserverId, AxCode> create_observer(int64_t pid, ObserverCallback cb) override {
    if (pid <= 0) return base::err(kAxErrorIllegalArgument);
    ObserverId id = next_observer_++;
    observers_[id] = Observer{pid, std::move(cb), {}};
    return id;
  }

  AxCode add_notification(ObserverId id, const Element& app, std::string_view name) override {
    auto it = observers_.find(id);
    if (it == observers_.end() || !ref_of(app)) return kAxErrorIllegalArgument;
    static const std::set<std::string_view> known = {
        notification::kWindowCreated,        notification::kFocusedWindowChanged,
        notification::kMainWindowChanged,    notification::kApplicationShown,
        notification::kApplicationActivated, notification::kWindowResized,
        notification::kWindowMoved,          notification::kUIElementDestroyed};
    if (!known.contains(name)) return kAxErrorNotificationUnsupported;
    it->second.names.insert(std::string(name));
    for (const auto& [w, pid] : window_pids_) {
      if (pid == it->second.pid) x11_->watch(w);
    }
    return kAxSuccess;
  }

  void remove_observer(ObserverId id) override { observers_.erase(id); }

  std::optional<RunningApp> frontmost() override {
    auto active = x11_->active_window();
    if (!active) return std::nullopt;
    auto c = x11_->client(*active);
    if (!c || c->pid <= 0) return std::nullopt;
    return app_of(*c);
  }

  std::vector<RunningApp> running() override {
    std::vector<RunningApp> out;
    auto clients = x11_->clients();
    if (!clients) return out;
    remember_clients(*clients);
    std::map<int64_t, size_t> seen;
    for (const auto& c : *clients) {
      if (c.pid <= 0) continue;
      auto [it, fresh] = seen.emplace(c.pid, out.size());
      if (fresh) {
        out.push_back(app_of(c));
        if (!c.normal) out.back().activation_policy = ActivationPolicy::Accessory;
      } else if (c.normal) {
        out[it->second].activation_policy = ActivationPolicy::Regular;
      }
    }
    return out;
  }

  void subscribe_workspace(WorkspaceCallback cb) override { workspace_.push_back(std::move(cb)); }

  void observe(std::string_view name, std::function<void()> cb) override {
    session_observers_.emplace(std::string(name), std::move(cb));
  }

  void post(std::string_view name) override {
    if (!session_) return;
    const std::string n(name);
    g_dbus_connection_emit_signal(session_.get(), nullptr, kNotificationPath, kNotificationInterface,
                                  kNotificationMember, g_variant_new("(s)", n.c_str()), nullptr);
  }

  uint64_t call_count() const override { return calls_; }

 private:
  struct Observer {
    int64_t pid;
    ObserverCallback cb;
    std::set<std::string, std::less<>> names;
  };

  bool read_is_enabled() {
    ErrorPtr err;
    GVariant* r = g_dbus_connection_call_sync(
        session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, err.out());
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(r);
    return on;
  }

  static void on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<AtspiWorld*>(self_ptr);
    const gchar* iface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &iface, &changed, &invalidated);
    bool any = false;
    if (changed) {
      gboolean enabled = FALSE;
      if (g_variant_lookup(changed, "IsEnabled", "b", &enabled)) {
        self->trusted_ = enabled;
        any = true;
      }
      g_variant_unref(changed);
    }
    if (invalidated) g_variant_unref(invalidated);
    if (!any) return;
    std::vector<std::function<void()>> reached;
    auto [b, e] = self->session_observers_.equal_range(notification::kAccessibilityApi);
    for (auto it = b; it != e; ++it) reached.push_back(it->second);
    for (const auto& cb : reached) cb();
  }

  static void on_event(AtspiEvent* event, void* self_ptr) {
    auto* self = static_cast<AtspiWorld*>(self_ptr);
    std::string_view type = event->type ? event->type : "";
    if (type.starts_with("object:state-changed:focused") && event->source) {
      if (event->detail1) {
        if (self->focused_) g_object_unref(self->focused_);
        self->focused_ = ATSPI_ACCESSIBLE(g_object_ref(event->source));
      } else if (self->focused_ == event->source) {
        g_object_unref(self->focused_);
        self->focused_ = nullptr;
      }
    } else if (type.starts_with("window:activate") && event->source) {
      // A toolkit announces its window again when the window manager hands the focus back after a
      // window that takes none was mapped (the popup): the same window is no change.
      const AtspiObject* o = ATSPI_OBJECT(event->source);
      std::string id =
          std::string(o->app && o->app->bus_name ? o->app->bus_name : "") + " " + (o->path ? o->path : "");
      if (self->last_activated_ != id) {
        self->last_activated_ = std::move(id);
        ErrorPtr err;
        const int64_t pid = atspi_accessible_get_process_id(event->source, err.out());
        if (!err.e) self->deliver(pid, wrap(event->source), notification::kFocusedWindowChanged);
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // The connection's events on the default context: when the socket is readable, and also when a
  // reply read them into the library's queue already (the socket then shows nothing).
  struct XSource {
    GSource base;
    AtspiWorld* world;
    gpointer fd_tag;
  };

  guint add_x_source() {
    static GSourceFuncs funcs = {
        [](GSource* s, gint* timeout) -> gboolean {
          *timeout = -1;
          return reinterpret_cast<XSource*>(s)->world->x11_->has_queued();
        },
        [](GSource* s) -> gboolean {
          auto* x = reinterpret_cast<XSource*>(s);
          return (g_source_query_unix_fd(s, x->fd_tag) & G_IO_IN) || x->world->x11_->has_queued();
        },
        [](GSource* s, GSourceFunc, gpointer) -> gboolean {
          AtspiWorld* self = reinterpret_cast<XSource*>(s)->world;
          self->x11_->dispatch([self](x11::RootChange ch, uint32_t w) { self->on_root_change(ch, w); });
          return G_SOURCE_CONTINUE;
        },
        nullptr,
        nullptr,
        nullptr};
    GSource* source = g_source_new(&funcs, sizeof(XSource));
    auto* x = reinterpret_cast<XSource*>(source);
    x->world = this;
    x->fd_tag = g_source_add_unix_fd(source, x11_->fd(), G_IO_IN);
    const guint id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
  }

  void on_root_change(x11::RootChange change, uint32_t window) {
    switch (change) {
      case x11::RootChange::ActiveWindow: {
        // The window manager rewrites the property when a window that takes no focus maps (the
        // popup itself); only a different window is an activation.
        const auto active = x11_->active_window();
        if (active == last_active_) break;
        last_active_ = active;
        notify_workspace(WorkspaceChange::Activated, frontmost());
        break;
      }
      case x11::RootChange::CurrentDesktop:
        notify_workspace(WorkspaceChange::ActiveSpaceChanged, frontmost());
        break;
      case x11::RootChange::ClientList: {
        auto before = apps_by_pid_;
        auto clients = x11_->clients();
        if (!clients) break;
        remember_clients(*clients);
        for (const auto& [pid, app] : apps_by_pid_) {
          if (!before.contains(pid)) notify_workspace(WorkspaceChange::Launched, app);
        }
        for (const auto& [pid, app] : before) {
          if (!apps_by_pid_.contains(pid)) notify_workspace(WorkspaceChange::Terminated, app);
        }
        break;
      }
      case x11::RootChange::WindowGeometry:
        if (auto it = window_pids_.find(window); it != window_pids_.end()) {
          deliver(it->second, application(it->second), notification::kWindowMoved);
        }
        break;
      case x11::RootChange::WindowGone:
        if (auto it = window_pids_.find(window); it != window_pids_.end()) {
          deliver(it->second, application(it->second), notification::kUIElementDestroyed);
        }
        break;
    }
  }

  void notify_workspace(WorkspaceChange change, const std::optional<RunningApp>& app) {
    auto callbacks = workspace_;
    for (const auto& cb : callbacks) cb(change, app);
  }

  void deliver(int64_t pid, const Element& el, std::string_view name) {
    std::vector<ObserverCallback> reached;
    for (const auto& [id, o] : observers_) {
      if (o.pid == pid && o.names.contains(name)) reached.push_back(o.cb);
    }
    for (const auto& cb : reached) cb(el, name);
  }

  RunningApp app_of(const x11::ClientWindow& c) {
    RunningApp app{c.pid, std::nullopt, ActivationPolicy::Regular};
    if (auto id = identify(c.identity)) app.bundle_id = id->app_id;
    return app;
  }

  void remember_clients(const std::vector<x11::ClientWindow>& clients) {
    std::map<uint32_t, int64_t> pids;
    std::map<int64_t, RunningApp> apps;
    for (const auto& c : clients) {
      if (c.pid <= 0) continue;
      if (!window_pids_.contains(c.id)) {
        for (const auto& [id, o] : observers_) {
          if (o.pid == c.pid) {
            x11_->watch(c.id);
            break;
          }
        }
      }
      pids[c.id] = c.pid;
      if (!apps.contains(c.pid)) apps[c.pid] = app_of(c);
    }
    window_pids_ = std::move(pids);
    apps_by_pid_ = std::move(apps);
  }

  // The AT-SPI application object of a process (the desktop's children are the applications).
  GObjectPtr<AtspiAccessible> app_object(int64_t pid) {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    ErrorPtr err;
    const gint n = std::min(atspi_accessible_get_child_count(desktop.get(), err.out()), kMaxChildren);
    for (gint i = 0; i < n; ++i) {
      ErrorPtr e;
      GObjectPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, e.out()));
      if (!app) continue;
      ErrorPtr e2;
      if (static_cast<int64_t>(atspi_accessible_get_process_id(app.get(), e2.out())) == pid && !e2.e)
        return app;
    }
    return {};
  }

  static bool has_state(AtspiAccessible* acc, AtspiStateType s) {
    AtspiStateSet* set = atspi_accessible_get_state_set(acc);
    if (!set) return false;
    const bool on = atspi_state_set_contains(set, s);
    g_object_unref(set);
    return on;
  }

  // The focused element, from the last focus event when it still holds, else by a bounded search
  // of the active window of the application that owns the active X window (or of `pid`).
  AxResult focused_element(std::optional<int64_t> pid) {
    if (focused_ && has_state(focused_, ATSPI_STATE_FOCUSED)) {
      ErrorPtr err;
      const int64_t owner = atspi_accessible_get_process_id(focused_, err.out());
      if (!err.e && (!pid || *pid == owner)) return AxValue(wrap(focused_));
    }
    if (!pid) {
      auto front = frontmost();
      if (!front) return base::err(kAxErrorNoValue);
      pid = front->pid;
    }
    auto window = active_window_of(*pid);
    if (!window) return base::err(kAxErrorNoValue);
    int budget = kFocusSearchBudget;
    if (AtspiAccessible* found = search_focused(window.get(), 0, budget)) {
      Element el = wrap(found);
      g_object_unref(found);
      return AxValue(el);
    }
    return base::err(kAxErrorNoValue);
  }

  AtspiAccessible* search_focused(AtspiAccessible* acc, int depth, int& budget) {
    if (--budget < 0 || depth > kFocusSearchDepth) return nullptr;
    if (has_state(acc, ATSPI_STATE_FOCUSED)) return ATSPI_ACCESSIBLE(g_object_ref(acc));
    ErrorPtr err;
    const gint n = std::min(atspi_accessible_get_child_count(acc, err.out()), kMaxChildren);
    for (gint i = 0; i < n && budget > 0; ++i) {
      ErrorPtr e;
      GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(acc, i, e.out()));
      if (!child) continue;
      if (!has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
      if (AtspiAccessible* f = search_focused(child.get(), depth + 1, budget)) return f;
    }
    return nullptr;
  }

  GObjectPtr<AtspiAccessible> active_window_of(int64_t pid) {
    auto app = app_object(pid);
    if (!app) return {};
    ErrorPtr err;
    const gint n = std::min(atspi_accessible_get_child_count(app.get(), err.out()), kMaxChildren);
    GObjectPtr<AtspiAccessible> first;
    for (gint i = 0; i < n; ++i) {
      ErrorPtr e;
      GObjectPtr<AtspiAccessible> w(atspi_accessible_get_child_at_index(app.get(), i, e.out()));
      if (!w) continue;
      if (has_state(w.get(), ATSPI_STATE_ACTIVE)) return w;
      if (!first && has_state(w.get(), ATSPI_STATE_SHOWING)) first = std::move(w);
    }
    return first;
  }

  AxResult app_attr(int64_t pid, std::string_view name) {
    if (name == attr::kFocusedWindow) {
      auto w = active_window_of(pid);
      if (!w) return base::err(kAxErrorNoValue);
      return AxValue(wrap(w.get()));
    }
    if (name == attr::kFocusedUIElement) return focused_element(pid);
    if (name == attr::kRole) return AxValue(std::string(role::kApplication));
    if (name == attr::kChildren) {
      auto app = app_object(pid);
      if (!app) return base::err(kAxErrorInvalidUIElement);
      return object_attr(app.get(), name);
    }
    return base::err(kAxErrorAttributeUnsupported);
  }

  AxResult object_attr(AtspiAccessible* acc, std::string_view name) {
    ErrorPtr err;
    if (name == attr::kRole) {
      const AtspiRole r = atspi_accessible_get_role(acc, err.out());
      if (err.e) return base::err(code_of(err.e));
      return AxValue(std::string(ax_role(r)));
    }
    if (name == attr::kFocused) return AxValue(has_state(acc, ATSPI_STATE_FOCUSED));
    if (name == attr::kChildren) {
      const gint n = atspi_accessible_get_child_count(acc, err.out());
      if (err.e) return base::err(code_of(err.e));
      AxArray kids;
      for (gint i = 0; i < std::min(n, kMaxChildren); ++i) {
        ErrorPtr e;
        GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(acc, i, e.out()));
        if (child) kids.emplace_back(wrap(child.get()));
      }
      return AxValue(std::move(kids));
    }
    if (name == attr::kDOMClassList) {
      GHashTable* attrs = atspi_accessible_get_attributes(acc, err.out());
      if (!attrs) return base::err(err.e ? code_of(err.e) : kAxErrorNoValue);
      const char* cls = static_cast<const char*>(g_hash_table_lookup(attrs, "class"));
      if (!cls) {
        g_hash_table_unref(attrs);
        return base::err(kAxErrorNoValue);
      }
      AxArray list;
      std::istringstream words{std::string(cls)};
      for (std::string w; words >> w;) list.emplace_back(w);
      g_hash_table_unref(attrs);
      return AxValue(std::move(list));
    }
    if (name == attr::kSelectedTextRange) {
      GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(acc));
      if (!text) return base::err(kAxErrorAttributeUnsupported);
      const gint n = atspi_text_get_n_selections(text.get(), err.out());
      if (!err.e && n > 0) {
        ErrorPtr e;
        if (AtspiRange* sel = atspi_text_get_selection(text.get(), 0, e.out())) {
          AxRange out{sel->start_offset, std::max(0, sel->end_offset - sel->start_offset)};
          g_boxed_free(ATSPI_TYPE_RANGE, sel);
          return AxValue(out);
        }
      }
      ErrorPtr e;
      const gint caret = atspi_text_get_caret_offset(text.get(), e.out());
      if (e.e) return base::err(code_of(e.e));
      if (caret < 0) return base::err(kAxErrorNoValue);
      return AxValue(AxRange{caret, 0});
    }
    if (name == attr::kFrame) {
      GObjectPtr<AtspiComponent> comp(atspi_accessible_get_component_iface(acc));
      if (!comp) return base::err(kAxErrorAttributeUnsupported);
      AtspiRect* rect = atspi_component_get_extents(comp.get(), ATSPI_COORD_TYPE_SCREEN, err.out());
      if (!rect) return base::err(code_of(err.e));
      AxRect out{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
      g_boxed_free(ATSPI_TYPE_RECT, rect);
      return AxValue(out);
    }
    if (name == attr::kFullScreen) {
      auto n = window_number(wrap(acc));
      if (!n) return base::err(kAxErrorNoValue);
      return AxValue(x11_->is_fullscreen(*n));
    }
    if (name == attr::kFocusedUIElement) {
      int budget = kFocusSearchBudget;
      if (AtspiAccessible* found = search_focused(acc, 0, budget)) {
        Element el = wrap(found);
        g_object_unref(found);
        return AxValue(el);
      }
      return base::err(kAxErrorNoValue);
    }
    return base::err(kAxErrorAttributeUnsupported);
  }

  std::unique_ptr<x11::Windows> x11_;
  GObjectPtr<GDBusConnection> session_;
  guint status_sub_ = 0;
  guint x_source_ = 0;
  std::optional<uint32_t> last_active_;
  // The window the last activation named, by its bus name and object path.
  std::string last_activated_;
  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* focused_ = nullptr;
  bool trusted_ = false;
  uint64_t calls_ = 0;
  std::map<ObserverId, Observer> observers_;
  ObserverId next_observer_ = 1;
  std::vector<WorkspaceCallback> workspace_;
  std::multimap<std::string, std::function<void()>, std::less<>> session_observers_;
  std::map<uint32_t, int64_t> window_pids_;
  std::map<int64_t, RunningApp> apps_by_pid_;
};

}  // namespace

std::unique_ptr<AxWorld> make_atspi_world() {
  auto w = std::make_unique<AtspiWorld>();
  if (!w->start()) return nullptr;
  return w;
}

}  // namespace linux_ax
