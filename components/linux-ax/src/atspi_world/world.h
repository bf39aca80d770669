#pragma once
// The AT-SPI world's insides, shared by its files: the world's thread and bus requests
// (atspi_world.cpp), attribute translation (attributes.cpp), events and observers (events.cpp),
// and the X11 window list (windows.cpp).

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "linux_ax/atspi_world.h"
#include "x11_windows.h"

namespace linux_ax::atspi {

inline constexpr std::string_view TARGET = "linux_ax::atspi_world";

// A bound on the fallback search for the focused element when no focus event was seen: another
// application's tree may be huge or malformed.
inline constexpr int FOCUS_SEARCH_DEPTH = 32;
inline constexpr int FOCUS_SEARCH_BUDGET = 2000;
inline constexpr size_t MAX_CHILDREN = 1024;
// Requests before the platform sets its own time-out, and the bus set-up.
inline constexpr int DEFAULT_TIMEOUT_MS = 1000;
inline constexpr int SETUP_TIMEOUT_MS = 5000;

inline constexpr const char* REGISTRY_BUS = "org.a11y.atspi.Registry";
inline constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
inline constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
inline constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* COMPONENT = "org.a11y.atspi.Component";
// The events this world listens to, as the registry names them, and the signals they arrive as.
inline constexpr const char* FOCUS_EVENT = "object:state-changed:focused";
inline constexpr const char* ACTIVATE_EVENT = "window:activate";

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

struct VariantPtr {
  GVariant* v = nullptr;
  explicit VariantPtr(GVariant* owned) : v(owned) {}
  VariantPtr(VariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantPtr(const VariantPtr&) = delete;
  VariantPtr& operator=(const VariantPtr&) = delete;
  ~VariantPtr() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

struct ErrorPtr {
  GError* e = nullptr;
  ErrorPtr() = default;
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
};

inline AxCode code_of(const GError* e) {
  if (!e) return AX_SUCCESS;
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return AX_ERROR_CANNOT_COMPLETE;
  }
  // An object without the interface asked for.
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY)) {
    return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
  }
  return AX_ERROR_INVALID_UI_ELEMENT;
}

// XWindow: a top-level window known only to the window manager, of an application that offers no
// accessibility tree; it has a frame and a number, and nothing inside.
class AtspiRef : public ElementRef {
 public:
  enum class Kind : uint8_t { SystemWide, App, Object, XWindow };
  AtspiRef(Kind k, int64_t owner, std::string bus_name, std::string object_path, uint32_t x_window = 0)
      : kind(k), pid(owner), bus(std::move(bus_name)), path(std::move(object_path)), window(x_window) {}
  std::string key() const override {
    switch (kind) {
      case Kind::SystemWide:
        return "system-wide";
      case Kind::App:
        return "app:" + std::to_string(pid);
      case Kind::XWindow:
        return "x11:" + std::to_string(window);
      case Kind::Object:
        break;
    }
    return bus + ":" + path;
  }
  Kind kind;
  int64_t pid;
  std::string bus;
  std::string path;
  uint32_t window;
};

inline const AtspiRef* ref_of(const Element& el) { return dynamic_cast<const AtspiRef*>(el.get()); }
inline const AtspiRef* object_of(const Element& el) {
  const AtspiRef* r = ref_of(el);
  return r && r->kind == AtspiRef::Kind::Object ? r : nullptr;
}

inline Element wrap(std::string bus, std::string path) {
  if (bus.empty() || path.empty() || path == NULL_PATH) return nullptr;
  return std::make_shared<AtspiRef>(AtspiRef::Kind::Object, 0, std::move(bus), std::move(path));
}

// An object reference "(so)" in a reply.
inline Element wrap_ref(GVariant* so) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  if (!so || !g_variant_is_of_type(so, G_VARIANT_TYPE("(so)"))) return nullptr;
  g_variant_get(so, "(&s&o)", &bus, &path);
  return wrap(bus ? bus : "", path ? path : "");
}

inline std::optional<AxRect> rect_of(GVariant* reply) {
  if (!reply) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply, "(iiii)", &x, &y, &w, &h);
  return AxRect{double(x), double(y), double(w), double(h)};
}

// The accessibility protocol spoken directly on a bus connection of this world's own, and the
// window list on an X connection of its own, both from the world's thread: nothing here shares a
// connection (or its locks and queues) with the toolkit of the main thread.
class AtspiWorld : public AxWorld {
 public:
  AtspiWorld() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {}
  bool start();
  ~AtspiWorld() override;
  void dispatch(std::function<void()> job) override;
  bool is_trusted() override { return trusted_.load(); }
  bool request_trust() override;
  void set_messaging_timeout(double seconds) override;
  Element system_wide() override { return std::make_shared<AtspiRef>(AtspiRef::Kind::SystemWide, 0, "", ""); }
  Element application(int64_t pid) override;
  AxResult copy_attr(const Element& el, std::string_view name) override;
  AxResult copy_param_attr(const Element& el, std::string_view name, const AxValue& param) override;
  AxCode set_bool_attr(const Element& el, std::string_view name, bool value) override;
  std::optional<uint32_t> window_number(const Element& el) override;
  std::optional<std::vector<WindowRow>> window_list(bool all, uint32_t relative_to) override;
  base::Result<ObserverId, AxCode> create_observer(int64_t pid, ObserverCallback cb) override;
  AxCode add_notification(ObserverId id, const Element& app, std::string_view name) override;
  void remove_observer(ObserverId id) override { observers_.erase(id); }
  std::optional<RunningApp> frontmost() override;
  std::vector<RunningApp> running() override;
  void subscribe_workspace(WorkspaceCallback cb) override { workspace_.push_back(std::move(cb)); }
  void observe(std::string_view name, std::function<void()> cb) override;
  void post(std::string_view name) override;
  uint64_t call_count() const override { return calls_.load(); }

 private:
  struct Observer {
    int64_t pid;
    ObserverCallback cb;
    std::set<std::string, std::less<>> names;
  };

  // On the world's thread, with its context the thread's default, so that signal subscriptions
  // deliver there.
  bool setup();
  void teardown();

  // One request to an object of another application, bounded by the messaging time-out.
  GVariant* call(const AtspiRef& r, const char* iface, const char* method, GVariant* args, const char* reply,
                 ErrorPtr& err);

  // A property's value, or none.
  std::optional<VariantPtr> property(const AtspiRef& r, const char* iface, const char* name, ErrorPtr& err);
  std::optional<int64_t> pid_of(const std::string& bus);
  bool has_state(const AtspiRef& r, AtspiStateType s);
  bool has_state(const Element& el, AtspiStateType s);
  base::Result<std::vector<Element>, AxCode> children(const AtspiRef& r);
  std::optional<AxRect> extents(const AtspiRef& r);
  std::optional<AxRect> character_extents(const AtspiRef& r, gint offset, ErrorPtr& err);
  bool read_is_enabled();
  static void on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self_ptr);

  // "object:state-changed:focused": (kind, gained, ...) from the element itself.
  static void on_focus_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                             const gchar*, GVariant* params, gpointer self_ptr);
  static void on_activate_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                const gchar*, GVariant*, gpointer self_ptr);

  // The connection's events on the world's context: when the socket is readable, and also when a
  // reply read them into the library's queue already (the socket then shows nothing).
  struct XSource {
    GSource base;
    AtspiWorld* world;
    gpointer fd_tag;
  };

  GSource* add_x_source();
  void on_root_change(x11::RootChange change, uint32_t window);
  void notify_workspace(WorkspaceChange change, const std::optional<RunningApp>& app);
  void deliver(int64_t pid, const Element& el, std::string_view name);
  RunningApp app_of(const x11::ClientWindow& c);
  void remember_clients(const std::vector<x11::ClientWindow>& clients);

  // The accessibility application object of a process (the registry's children are the
  // applications).
  Element app_object(int64_t pid);

  // The focused element, from the last focus event when it still holds, else by a bounded search
  // of the active window of the application that owns the active X window (or of `pid`).
  AxResult focused_element(std::optional<int64_t> pid);
  Element search_focused(const Element& el, int depth, int& budget);
  Element active_window_of(int64_t pid);
  AxResult app_attr(int64_t pid, std::string_view name);
  Element x_window(int64_t pid, uint32_t window);

  // The window of `pid` the window manager has active, else its front-most one on screen.
  Element x_focused_window_of(int64_t pid);
  AxResult x_window_attr(const AtspiRef& r, std::string_view name);
  AxResult object_attr(const AtspiRef& r, std::string_view name);

  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<bool> trusted_ = false;
  std::atomic<int> timeout_ms_ = DEFAULT_TIMEOUT_MS;
  std::atomic<uint64_t> calls_ = 0;
  // The world's thread only, from here on.
  std::unique_ptr<x11::Windows> x11_;
  GObjectPtr<GDBusConnection> session_;
  GObjectPtr<GDBusConnection> a11y_;
  guint status_sub_ = 0;
  guint focus_sub_ = 0;
  guint activate_sub_ = 0;
  GSource* x_source_ = nullptr;
  std::optional<uint32_t> last_active_;
  // The window the last activation named, by its bus name and object path.
  std::string last_activated_;
  Element focused_;
  std::map<std::string, int64_t, std::less<>> pids_;
  std::map<ObserverId, Observer> observers_;
  ObserverId next_observer_ = 1;
  std::vector<WorkspaceCallback> workspace_;
  std::multimap<std::string, std::function<void()>, std::less<>> session_observers_;
  std::map<uint32_t, int64_t> window_pids_;
  std::map<int64_t, RunningApp> apps_by_pid_;
};

}  // namespace linux_ax::atspi
