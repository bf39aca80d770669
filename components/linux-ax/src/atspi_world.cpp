#include "linux_ax/atspi_world.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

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
constexpr size_t kMaxChildren = 1024;
// Requests before the platform sets its own time-out, and the bus set-up.
constexpr int kDefaultTimeoutMs = 1000;
constexpr int kSetupTimeoutMs = 5000;

constexpr const char* kRegistryBus = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kComponent = "org.a11y.atspi.Component";
// The events this world listens to, as the registry names them, and the signals they arrive as.
constexpr const char* kFocusEvent = "object:state-changed:focused";
constexpr const char* kActivateEvent = "window:activate";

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

AxCode code_of(const GError* e) {
  if (!e) return kAxSuccess;
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return kAxErrorCannotComplete;
  }
  // An object without the interface asked for.
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY)) {
    return kAxErrorAttributeUnsupported;
  }
  return kAxErrorInvalidUIElement;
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

const AtspiRef* ref_of(const Element& el) { return dynamic_cast<const AtspiRef*>(el.get()); }
const AtspiRef* object_of(const Element& el) {
  const AtspiRef* r = ref_of(el);
  return r && r->kind == AtspiRef::Kind::Object ? r : nullptr;
}

Element wrap(std::string bus, std::string path) {
  if (bus.empty() || path.empty() || path == kNullPath) return nullptr;
  return std::make_shared<AtspiRef>(AtspiRef::Kind::Object, 0, std::move(bus), std::move(path));
}

// An object reference "(so)" in a reply.
Element wrap_ref(GVariant* so) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  if (!so || !g_variant_is_of_type(so, G_VARIANT_TYPE("(so)"))) return nullptr;
  g_variant_get(so, "(&s&o)", &bus, &path);
  return wrap(bus ? bus : "", path ? path : "");
}

std::optional<AxRect> rect_of(GVariant* reply) {
  if (!reply) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply, "(iiii)", &x, &y, &w, &h);
  return AxRect{double(x), double(y), double(w), double(h)};
}

std::string_view ax_role(guint32 r) {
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

// The accessibility protocol spoken directly on a bus connection of this world's own, and the
// window list on an X connection of its own, both from the world's thread: nothing here shares a
// connection (or its locks and queues) with the toolkit of the main thread.
class AtspiWorld : public AxWorld {
 public:
  AtspiWorld() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {}

  bool start() {
    std::promise<bool> started;
    auto ok = started.get_future();
    thread_ = std::thread([this, &started] {
      g_main_context_push_thread_default(ctx_);
      const bool up = setup();
      started.set_value(up);
      if (up) g_main_loop_run(loop_);
      teardown();
      g_main_context_pop_thread_default(ctx_);
    });
    if (ok.get()) return true;
    thread_.join();
    return false;
  }

  ~AtspiWorld() override {
    if (thread_.joinable()) {
      // After the jobs already queued.
      dispatch([this] { g_main_loop_quit(loop_); });
      thread_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);  // drops whatever was dispatched after the loop ended
  }

  void dispatch(std::function<void()> job) override {
    auto* boxed = new std::function<void()>(std::move(job));  // owned by the source
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, ctx_);
    g_source_unref(source);
  }

  bool is_trusted() override { return trusted_.load(); }

  bool request_trust() override {
    if (!session_) return false;
    ErrorPtr err;
    VariantPtr r(g_dbus_connection_call_sync(
        session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kSetupTimeoutMs, nullptr, err.out()));
    return static_cast<bool>(r);
  }

  void set_messaging_timeout(double seconds) override {
    timeout_ms_.store(std::max(1, static_cast<int>(seconds * 1000)));
  }

  Element system_wide() override { return std::make_shared<AtspiRef>(AtspiRef::Kind::SystemWide, 0, "", ""); }
  Element application(int64_t pid) override {
    return std::make_shared<AtspiRef>(AtspiRef::Kind::App, pid, "", "");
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
        return object_attr(*r, name);
      case AtspiRef::Kind::XWindow:
        return x_window_attr(*r, name);
    }
    return base::err(kAxErrorFailure);
  }

  AxResult copy_param_attr(const Element& el, std::string_view name, const AxValue& param) override {
    ++calls_;
    const AtspiRef* r = object_of(el);
    if (!r) return base::err(kAxErrorIllegalArgument);
    if (name != attr::kBoundsForRange) return base::err(kAxErrorAttributeUnsupported);
    const AxRange* range = param.get<AxRange>();
    if (!range || range->location < 0 || range->length < 0) return base::err(kAxErrorIllegalArgument);
    const gint start = static_cast<gint>(std::min<int64_t>(range->location, G_MAXINT - 1));
    std::optional<AxRect> rect;
    ErrorPtr err;
    if (range->length <= 1) {
      rect = character_extents(*r, start, err);
      // A caret after the last character has no character of its own: stand just right of the
      // previous one.
      if (rect && rect->width == 0 && rect->height == 0 && start > 0) {
        ErrorPtr e2;
        if (auto prev = character_extents(*r, start - 1, e2); prev && (prev->width || prev->height)) {
          prev->x += prev->width;
          rect = prev;
        }
      }
    } else {
      const gint end = static_cast<gint>(std::min<int64_t>(range->location + range->length, G_MAXINT));
      VariantPtr v(call(*r, kText, "GetRangeExtents",
                        g_variant_new("(iiu)", start, end, ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
      rect = rect_of(v.v);
    }
    if (!rect) return base::err(err.e ? code_of(err.e) : kAxErrorNoValue);
    return AxValue(*rect);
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
    if (r->kind == AtspiRef::Kind::XWindow) {
      if (!x11_->client(r->window)) return std::nullopt;
      return r->window;
    }
    int64_t pid = r->pid;
    std::optional<AxRect> frame;
    if (r->kind == AtspiRef::Kind::Object) {
      auto owner = pid_of(r->bus);
      if (!owner) return std::nullopt;
      pid = *owner;
      frame = extents(*r);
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

  uint64_t call_count() const override { return calls_.load(); }

 private:
  struct Observer {
    int64_t pid;
    ObserverCallback cb;
    std::set<std::string, std::less<>> names;
  };

  // On the world's thread, with its context the thread's default, so that signal subscriptions
  // deliver there.
  bool setup() {
    x11_ = x11::Windows::open();
    if (!x11_) return false;
    ErrorPtr err;
    session_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    std::string address;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
      address = env;
    } else if (session_) {
      ErrorPtr e;
      VariantPtr r(g_dbus_connection_call_sync(session_.get(), "org.a11y.Bus", "/org/a11y/bus",
                                               "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, kSetupTimeoutMs, nullptr, e.out()));
      if (r) {
        const gchar* a = nullptr;
        g_variant_get(r.v, "(&s)", &a);
        if (a) address = a;
      }
    }
    if (address.empty()) {
      BASE_WARN(kTarget, "No accessibility bus");
      return false;
    }
    ErrorPtr e;
    a11y_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, e.out()));
    if (!a11y_) {
      BASE_WARN(kTarget, "Cannot connect to the accessibility bus",
                base::log::f("error", std::string(e.e && e.e->message ? e.e->message : "")));
      return false;
    }
    g_dbus_connection_set_exit_on_close(a11y_.get(), FALSE);
    if (session_) {
      trusted_ = read_is_enabled();
      status_sub_ = g_dbus_connection_signal_subscribe(
          session_.get(), "org.a11y.Bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE, &AtspiWorld::on_status_changed, this,
          nullptr);
    }
    focus_sub_ = g_dbus_connection_signal_subscribe(
        a11y_.get(), nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE, &AtspiWorld::on_focus_event, this, nullptr);
    activate_sub_ = g_dbus_connection_signal_subscribe(a11y_.get(), nullptr, "org.a11y.atspi.Event.Window",
                                                       "Activate", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &AtspiWorld::on_activate_event, this, nullptr);
    // Applications send events only for what the registry says someone listens to.
    for (const char* type : {kFocusEvent, kActivateEvent}) {
      ErrorPtr re;
      VariantPtr r(g_dbus_connection_call_sync(
          a11y_.get(), kRegistryBus, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
          g_variant_new("(s)", type), nullptr, G_DBUS_CALL_FLAGS_NONE, kSetupTimeoutMs, nullptr, re.out()));
      if (!r)
        BASE_WARN(kTarget, "Cannot listen to accessibility events", base::log::f("type", std::string(type)));
    }
    x_source_ = add_x_source();
    if (auto c = x11_->clients()) remember_clients(*c);
    last_active_ = x11_->active_window();
    // Events already queued while connecting.
    x11_->dispatch([this](x11::RootChange ch, uint32_t w) { on_root_change(ch, w); });
    return true;
  }

  void teardown() {
    if (x_source_) g_source_destroy(x_source_);
    x_source_ = nullptr;
    if (a11y_) {
      for (guint sub : {focus_sub_, activate_sub_}) {
        if (sub) g_dbus_connection_signal_unsubscribe(a11y_.get(), sub);
      }
      g_dbus_connection_close_sync(a11y_.get(), nullptr, nullptr);
    }
    if (status_sub_ && session_) g_dbus_connection_signal_unsubscribe(session_.get(), status_sub_);
    a11y_ = {};
    session_ = {};
    focused_.reset();
    observers_.clear();
    workspace_.clear();
    session_observers_.clear();
    x11_.reset();
  }

  // One request to an object of another application, bounded by the messaging time-out.
  GVariant* call(const AtspiRef& r, const char* iface, const char* method, GVariant* args, const char* reply,
                 ErrorPtr& err) {
    return g_dbus_connection_call_sync(a11y_.get(), r.bus.c_str(), r.path.c_str(), iface, method, args,
                                       reply ? G_VARIANT_TYPE(reply) : nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_.load(), nullptr,
                                       err.out());
  }

  // A property's value, or none.
  std::optional<VariantPtr> property(const AtspiRef& r, const char* iface, const char* name, ErrorPtr& err) {
    VariantPtr reply(
        call(r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)", err));
    if (!reply) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(reply.v, "(v)", &v);
    return std::optional<VariantPtr>(std::in_place, v);
  }

  std::optional<int64_t> pid_of(const std::string& bus) {
    if (auto it = pids_.find(bus); it != pids_.end()) return it->second;
    ErrorPtr err;
    VariantPtr r(g_dbus_connection_call_sync(a11y_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                             g_variant_new("(s)", bus.c_str()), G_VARIANT_TYPE("(u)"),
                                             G_DBUS_CALL_FLAGS_NONE, timeout_ms_.load(), nullptr, err.out()));
    if (!r) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(r.v, "(u)", &pid);
    // Unique names are never reused on a bus.
    pids_[bus] = pid;
    return pid;
  }

  bool has_state(const AtspiRef& r, AtspiStateType s) {
    ErrorPtr err;
    VariantPtr reply(call(r, kAccessible, "GetState", nullptr, "(au)", err));
    if (!reply) return false;
    GVariant* words = g_variant_get_child_value(reply.v, 0);
    gsize n = 0;
    const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
    const auto bit = static_cast<gsize>(s);
    const bool on = bit / 32 < n && (w[bit / 32] >> (bit % 32)) & 1u;
    g_variant_unref(words);
    return on;
  }
  bool has_state(const Element& el, AtspiStateType s) {
    const AtspiRef* r = object_of(el);
    return r && has_state(*r, s);
  }

  base::Result<std::vector<Element>, AxCode> children(const AtspiRef& r) {
    ErrorPtr err;
    VariantPtr reply(call(r, kAccessible, "GetChildren", nullptr, "(a(so))", err));
    if (!reply) return base::err(code_of(err.e));
    GVariant* list = g_variant_get_child_value(reply.v, 0);
    std::vector<Element> out;
    const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(list, i);
      if (Element el = wrap_ref(child)) out.push_back(std::move(el));
      g_variant_unref(child);
    }
    g_variant_unref(list);
    return out;
  }

  std::optional<AxRect> extents(const AtspiRef& r) {
    ErrorPtr err;
    VariantPtr v(
        call(r, kComponent, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
    return rect_of(v.v);
  }

  std::optional<AxRect> character_extents(const AtspiRef& r, gint offset, ErrorPtr& err) {
    VariantPtr v(call(r, kText, "GetCharacterExtents", g_variant_new("(iu)", offset, ATSPI_COORD_TYPE_SCREEN),
                      "(iiii)", err));
    return rect_of(v.v);
  }

  bool read_is_enabled() {
    ErrorPtr err;
    VariantPtr r(g_dbus_connection_call_sync(
        session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kSetupTimeoutMs, nullptr, err.out()));
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r.v, "(v)", &v);
    const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    return on;
  }

  static void on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<AtspiWorld*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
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

  // "object:state-changed:focused": (kind, gained, ...) from the element itself.
  static void on_focus_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                             const gchar*, GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<AtspiWorld*>(self_ptr);
    if (!sender || !path || g_variant_n_children(params) < 2) return;
    GVariant* detail = g_variant_get_child_value(params, 1);
    const bool gained =
        g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32) && g_variant_get_int32(detail) != 0;
    g_variant_unref(detail);
    Element el = wrap(sender, path);
    if (!el) return;
    if (gained) {
      self->focused_ = std::move(el);
    } else if (self->focused_ && self->focused_->key() == el->key()) {
      self->focused_.reset();
    }
  }

  static void on_activate_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                const gchar*, GVariant*, gpointer self_ptr) {
    auto* self = static_cast<AtspiWorld*>(self_ptr);
    Element el = wrap(sender ? sender : "", path ? path : "");
    if (!el) return;
    // A toolkit announces its window again when the window manager hands the focus back after a
    // window that takes none was mapped (the popup): the same window is no change.
    std::string id = el->key();
    if (self->last_activated_ == id) return;
    self->last_activated_ = std::move(id);
    if (auto pid = self->pid_of(sender)) self->deliver(*pid, el, notification::kFocusedWindowChanged);
  }

  // The connection's events on the world's context: when the socket is readable, and also when a
  // reply read them into the library's queue already (the socket then shows nothing).
  struct XSource {
    GSource base;
    AtspiWorld* world;
    gpointer fd_tag;
  };

  GSource* add_x_source() {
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
    g_source_attach(source, ctx_);
    g_source_unref(source);  // the context holds it until destroyed
    return source;
  }

  void on_root_change(x11::RootChange change, uint32_t window) {
    switch (change) {
      case x11::RootChange::ActiveWindow: {
        // The window manager rewrites the property when a window that takes no focus maps (the
        // popup itself); only a different window is an activation.
        const auto active = x11_->active_window();
        if (active == last_active_) break;
        last_active_ = active;
        const auto front = frontmost();
        notify_workspace(WorkspaceChange::Activated, front);
        // An application without an accessibility tree announces no window of its own: the window
        // manager's word is all there is, and it must still take the focus from the one before.
        if (front && active && !app_object(front->pid)) {
          deliver(front->pid, x_window(front->pid, *active), notification::kFocusedWindowChanged);
        }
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

  // The accessibility application object of a process (the registry's children are the
  // applications).
  Element app_object(int64_t pid) {
    const AtspiRef root(AtspiRef::Kind::Object, 0, kRegistryBus, kRootPath);
    auto apps = children(root);
    if (!apps) return nullptr;
    for (const auto& app : *apps) {
      const AtspiRef* r = object_of(app);
      if (auto owner = pid_of(r->bus); owner && *owner == pid) return app;
    }
    return nullptr;
  }

  // The focused element, from the last focus event when it still holds, else by a bounded search
  // of the active window of the application that owns the active X window (or of `pid`).
  AxResult focused_element(std::optional<int64_t> pid) {
    if (focused_ && has_state(focused_, ATSPI_STATE_FOCUSED)) {
      auto owner = pid_of(object_of(focused_)->bus);
      if (owner && (!pid || *pid == *owner)) return AxValue(focused_);
    }
    if (!pid) {
      auto front = frontmost();
      if (!front) return base::err(kAxErrorNoValue);
      pid = front->pid;
    }
    Element window = active_window_of(*pid);
    if (!window) return base::err(kAxErrorNoValue);
    int budget = kFocusSearchBudget;
    if (Element found = search_focused(window, 0, budget)) return AxValue(found);
    return base::err(kAxErrorNoValue);
  }

  Element search_focused(const Element& el, int depth, int& budget) {
    if (--budget < 0 || depth > kFocusSearchDepth) return nullptr;
    const AtspiRef* r = object_of(el);
    if (!r) return nullptr;
    if (has_state(*r, ATSPI_STATE_FOCUSED)) return el;
    auto kids = children(*r);
    if (!kids) return nullptr;
    for (const auto& child : *kids) {
      if (budget <= 0) break;
      if (!has_state(child, ATSPI_STATE_SHOWING)) continue;
      if (Element f = search_focused(child, depth + 1, budget)) return f;
    }
    return nullptr;
  }

  Element active_window_of(int64_t pid) {
    Element app = app_object(pid);
    if (!app) return nullptr;
    auto windows = children(*object_of(app));
    if (!windows) return nullptr;
    Element first;
    for (const auto& w : *windows) {
      if (has_state(w, ATSPI_STATE_ACTIVE)) return w;
      if (!first && has_state(w, ATSPI_STATE_SHOWING)) first = w;
    }
    return first;
  }

  AxResult app_attr(int64_t pid, std::string_view name) {
    if (name == attr::kFocusedWindow) {
      if (!app_object(pid)) {
        if (Element w = x_focused_window_of(pid)) return AxValue(w);
        return base::err(kAxErrorNoValue);
      }
      Element w = active_window_of(pid);
      if (!w) return base::err(kAxErrorNoValue);
      return AxValue(w);
    }
    if (name == attr::kFocusedUIElement) return focused_element(pid);
    if (name == attr::kRole) return AxValue(std::string(role::kApplication));
    if (name == attr::kChildren) {
      Element app = app_object(pid);
      if (!app) return base::err(kAxErrorInvalidUIElement);
      return object_attr(*object_of(app), name);
    }
    return base::err(kAxErrorAttributeUnsupported);
  }

  Element x_window(int64_t pid, uint32_t window) {
    return std::make_shared<AtspiRef>(AtspiRef::Kind::XWindow, pid, "", "", window);
  }

  // The window of `pid` the window manager has active, else its front-most one on screen.
  Element x_focused_window_of(int64_t pid) {
    auto clients = x11_->clients();
    if (!clients) return nullptr;
    remember_clients(*clients);
    const auto active = x11_->active_window();
    const x11::ClientWindow* first = nullptr;
    for (const auto& c : *clients) {
      if (c.pid != pid || !c.normal) continue;
      if (active && c.id == *active) return x_window(pid, c.id);
      if (!first && c.on_screen) first = &c;
    }
    return first ? x_window(pid, first->id) : nullptr;
  }

  AxResult x_window_attr(const AtspiRef& r, std::string_view name) {
    if (name == attr::kRole) return AxValue(std::string(role::kWindow));
    if (name == attr::kChildren) return AxValue(AxArray{});
    if (name == attr::kFocused) return AxValue(x11_->active_window() == std::optional<uint32_t>(r.window));
    if (name == attr::kFrame || name == attr::kFullScreen) {
      auto c = x11_->client(r.window);
      if (!c) return base::err(kAxErrorInvalidUIElement);
      if (name == attr::kFrame) return AxValue(c->frame);
      return AxValue(c->fullscreen);
    }
    if (name == attr::kFocusedUIElement || name == attr::kSelectedTextRange)
      return base::err(kAxErrorNoValue);
    return base::err(kAxErrorAttributeUnsupported);
  }

  AxResult object_attr(const AtspiRef& r, std::string_view name) {
    ErrorPtr err;
    if (name == attr::kRole) {
      VariantPtr reply(call(r, kAccessible, "GetRole", nullptr, "(u)", err));
      if (!reply) return base::err(code_of(err.e));
      guint32 role = 0;
      g_variant_get(reply.v, "(u)", &role);
      return AxValue(std::string(ax_role(role)));
    }
    if (name == attr::kFocused) return AxValue(has_state(r, ATSPI_STATE_FOCUSED));
    if (name == attr::kChildren) {
      auto kids = children(r);
      if (!kids) return base::err(kids.error());
      AxArray out;
      for (auto& k : *kids) out.emplace_back(std::move(k));
      return AxValue(std::move(out));
    }
    if (name == attr::kDOMClassList) {
      VariantPtr reply(call(r, kAccessible, "GetAttributes", nullptr, "(a{ss})", err));
      if (!reply) return base::err(err.e ? code_of(err.e) : kAxErrorNoValue);
      GVariant* attrs = g_variant_get_child_value(reply.v, 0);
      const gchar* cls = nullptr;
      const bool has = g_variant_lookup(attrs, "class", "&s", &cls);
      std::string classes = has && cls ? cls : "";
      g_variant_unref(attrs);
      if (!has) return base::err(kAxErrorNoValue);
      AxArray list;
      std::istringstream words{classes};
      for (std::string w; words >> w;) list.emplace_back(w);
      return AxValue(std::move(list));
    }
    if (name == attr::kSelectedTextRange) {
      VariantPtr n(call(r, kText, "GetNSelections", nullptr, "(i)", err));
      if (!n) {
        // No text interface, or no answer in time.
        return base::err(code_of(err.e));
      }
      gint32 count = 0;
      g_variant_get(n.v, "(i)", &count);
      if (count > 0) {
        ErrorPtr e;
        VariantPtr sel(call(r, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)", e));
        if (sel) {
          gint32 start = 0, end = 0;
          g_variant_get(sel.v, "(ii)", &start, &end);
          return AxValue(AxRange{start, std::max(0, end - start)});
        }
      }
      ErrorPtr e;
      auto caret = property(r, kText, "CaretOffset", e);
      if (!caret) return base::err(code_of(e.e));
      if (!caret->v || !g_variant_is_of_type(caret->v, G_VARIANT_TYPE_INT32))
        return base::err(kAxErrorNoValue);
      const gint32 offset = g_variant_get_int32(caret->v);
      if (offset < 0) return base::err(kAxErrorNoValue);
      return AxValue(AxRange{offset, 0});
    }
    if (name == attr::kFrame) {
      VariantPtr v(
          call(r, kComponent, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
      if (!v) return base::err(code_of(err.e));
      return AxValue(*rect_of(v.v));
    }
    if (name == attr::kFullScreen) {
      auto n = window_number(std::make_shared<AtspiRef>(r));
      if (!n) return base::err(kAxErrorNoValue);
      return AxValue(x11_->is_fullscreen(*n));
    }
    if (name == attr::kFocusedUIElement) {
      int budget = kFocusSearchBudget;
      if (Element found = search_focused(std::make_shared<AtspiRef>(r), 0, budget)) return AxValue(found);
      return base::err(kAxErrorNoValue);
    }
    return base::err(kAxErrorAttributeUnsupported);
  }

  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<bool> trusted_ = false;
  std::atomic<int> timeout_ms_ = kDefaultTimeoutMs;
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

}  // namespace

std::unique_ptr<AxWorld> make_atspi_world() {
  auto w = std::make_unique<AtspiWorld>();
  if (!w->start()) return nullptr;
  return w;
}

}  // namespace linux_ax
