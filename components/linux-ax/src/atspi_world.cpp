#include "linux_ax/atspi_world.h"

#include <algorithm>
#include <future>

#include "atspi_world/world.h"
#include "base/log.h"
#include "linux_ax/accessibility_switch.h"
#include "yeb_os_shim/env.h"

namespace linux_ax {
namespace atspi {

bool AtspiWorld::start() {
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

AtspiWorld::~AtspiWorld() {
  if (thread_.joinable()) {
    // After the jobs already queued.
    dispatch([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);  // drops whatever was dispatched after the loop ended
}

void AtspiWorld::dispatch(std::function<void()> job) {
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

bool AtspiWorld::request_trust() {
  if (!session_) return false;
  return set_accessibility_switch(true);
}

void AtspiWorld::set_messaging_timeout(double seconds) {
  timeout_ms_.store(std::max(1, static_cast<int>(seconds * 1000)));
}

bool AtspiWorld::setup() {
  x11_ = x11::Windows::open();
  if (!x11_) return false;
  ErrorPtr err;
  session_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  std::string address;
  if (auto env = yeb_os_shim::env::Env::real().get_os("AT_SPI_BUS_ADDRESS"); env && !env->empty()) {
    address = std::move(*env);
  } else if (session_) {
    ErrorPtr e;
    VariantPtr r(g_dbus_connection_call_sync(session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                             "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                             G_DBUS_CALL_FLAGS_NONE, SETUP_TIMEOUT_MS, nullptr, e.out()));
    if (r) {
      const gchar* a = nullptr;
      g_variant_get(r.v, "(&s)", &a);
      if (a) address = a;
    }
  }
  if (address.empty()) {
    BASE_WARN(TARGET, "No accessibility bus");
    return false;
  }
  ErrorPtr e;
  a11y_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, e.out()));
  if (!a11y_) {
    BASE_WARN(TARGET, "Cannot connect to the accessibility bus",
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
  for (const char* type : {FOCUS_EVENT, ACTIVATE_EVENT}) {
    ErrorPtr re;
    VariantPtr r(g_dbus_connection_call_sync(
        a11y_.get(), REGISTRY_BUS, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
        g_variant_new("(s)", type), nullptr, G_DBUS_CALL_FLAGS_NONE, SETUP_TIMEOUT_MS, nullptr, re.out()));
    if (!r)
      BASE_WARN(TARGET, "Cannot listen to accessibility events", base::log::f("type", std::string(type)));
  }
  x_source_ = add_x_source();
  if (auto c = x11_->clients()) remember_clients(*c);
  last_active_ = x11_->active_window();
  // Events already queued while connecting.
  x11_->dispatch([this](x11::RootChange ch, uint32_t w) { on_root_change(ch, w); });
  return true;
}

void AtspiWorld::teardown() {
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

GVariant* AtspiWorld::call(const AtspiRef& r, const char* iface, const char* method, GVariant* args,
                           const char* reply, ErrorPtr& err) {
  return g_dbus_connection_call_sync(a11y_.get(), r.bus.c_str(), r.path.c_str(), iface, method, args,
                                     reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     timeout_ms_.load(), nullptr, err.out());
}

std::optional<VariantPtr> AtspiWorld::property(const AtspiRef& r, const char* iface, const char* name,
                                               ErrorPtr& err) {
  VariantPtr reply(
      call(r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)", err));
  if (!reply) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(reply.v, "(v)", &v);
  return std::optional<VariantPtr>(std::in_place, v);
}

std::optional<int64_t> AtspiWorld::pid_of(const std::string& bus) {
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

bool AtspiWorld::has_state(const AtspiRef& r, AtspiStateType s) {
  ErrorPtr err;
  VariantPtr reply(call(r, ACCESSIBLE, "GetState", nullptr, "(au)", err));
  if (!reply) return false;
  GVariant* words = g_variant_get_child_value(reply.v, 0);
  gsize n = 0;
  const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  const auto bit = static_cast<gsize>(s);
  const bool on = bit / 32 < n && (w[bit / 32] >> (bit % 32)) & 1u;
  g_variant_unref(words);
  return on;
}

bool AtspiWorld::has_state(const Element& el, AtspiStateType s) {
  const AtspiRef* r = object_of(el);
  return r && has_state(*r, s);
}

base::Result<std::vector<Element>, AxCode> AtspiWorld::children(const AtspiRef& r) {
  ErrorPtr err;
  VariantPtr reply(call(r, ACCESSIBLE, "GetChildren", nullptr, "(a(so))", err));
  if (!reply) return base::err(code_of(err.e));
  GVariant* list = g_variant_get_child_value(reply.v, 0);
  std::vector<Element> out;
  const gsize n = std::min<gsize>(g_variant_n_children(list), MAX_CHILDREN);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(list, i);
    if (Element el = wrap_ref(child)) out.push_back(std::move(el));
    g_variant_unref(child);
  }
  g_variant_unref(list);
  return out;
}

std::optional<AxRect> AtspiWorld::extents(const AtspiRef& r) {
  ErrorPtr err;
  VariantPtr v(
      call(r, COMPONENT, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "(iiii)", err));
  return rect_of(v.v);
}

std::optional<AxRect> AtspiWorld::character_extents(const AtspiRef& r, gint offset, ErrorPtr& err) {
  VariantPtr v(call(r, kText, "GetCharacterExtents", g_variant_new("(iu)", offset, ATSPI_COORD_TYPE_SCREEN),
                    "(iiii)", err));
  return rect_of(v.v);
}

bool AtspiWorld::read_is_enabled() {
  ErrorPtr err;
  VariantPtr r(g_dbus_connection_call_sync(
      session_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      SETUP_TIMEOUT_MS, nullptr, err.out()));
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r.v, "(v)", &v);
  const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  if (v) g_variant_unref(v);
  return on;
}

}  // namespace atspi

std::unique_ptr<AxWorld> make_atspi_world() {
  auto w = std::make_unique<atspi::AtspiWorld>();
  if (!w->start()) return nullptr;
  return w;
}

}  // namespace linux_ax
