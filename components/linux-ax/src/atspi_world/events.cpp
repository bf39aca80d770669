// Events from the accessibility bus and the X server, and the observers they reach.
#include <glib-unix.h>

#include "atspi_world/world.h"

namespace linux_ax::atspi {

base::Result<ObserverId, AxCode> AtspiWorld::create_observer(int64_t pid, ObserverCallback cb) {
  if (pid <= 0) return base::err(AX_ERROR_ILLEGAL_ARGUMENT);
  ObserverId id = next_observer_++;
  observers_[id] = Observer{pid, std::move(cb), {}};
  return id;
}

AxCode AtspiWorld::add_notification(ObserverId id, const Element& app, std::string_view name) {
  auto it = observers_.find(id);
  if (it == observers_.end() || !ref_of(app)) return AX_ERROR_ILLEGAL_ARGUMENT;
  static const std::set<std::string_view> known = {
      notification::WINDOW_CREATED,        notification::FOCUSED_WINDOW_CHANGED,
      notification::MAIN_WINDOW_CHANGED,   notification::APPLICATION_SHOWN,
      notification::APPLICATION_ACTIVATED, notification::WINDOW_RESIZED,
      notification::WINDOW_MOVED,          notification::UI_ELEMENT_DESTROYED};
  if (!known.contains(name)) return AX_ERROR_NOTIFICATION_UNSUPPORTED;
  it->second.names.insert(std::string(name));
  for (const auto& [w, pid] : window_pids_) {
    if (pid == it->second.pid) x11_->watch(w);
  }
  return AX_SUCCESS;
}

void AtspiWorld::observe(std::string_view name, std::function<void()> cb) {
  session_observers_.emplace(std::string(name), std::move(cb));
}

void AtspiWorld::post(std::string_view name) {
  if (!session_) return;
  const std::string n(name);
  g_dbus_connection_emit_signal(session_.get(), nullptr, NOTIFICATION_PATH, NOTIFICATION_INTERFACE,
                                NOTIFICATION_MEMBER, g_variant_new("(s)", n.c_str()), nullptr);
}

void AtspiWorld::on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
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
  auto [b, e] = self->session_observers_.equal_range(notification::ACCESSIBILITY_API);
  for (auto it = b; it != e; ++it) reached.push_back(it->second);
  for (const auto& cb : reached) cb();
}

void AtspiWorld::on_focus_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                const gchar*, GVariant* params, gpointer self_ptr) {
  auto* self = static_cast<AtspiWorld*>(self_ptr);
  if (!sender || !path || g_variant_n_children(params) < 2) return;
  GVariant* detail = g_variant_get_child_value(params, 1);
  const bool gained = g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32) && g_variant_get_int32(detail) != 0;
  g_variant_unref(detail);
  Element el = wrap(sender, path);
  if (!el) return;
  if (gained) {
    self->focused_ = std::move(el);
  } else if (self->focused_ && self->focused_->key() == el->key()) {
    self->focused_.reset();
  }
}

void AtspiWorld::on_activate_event(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                   const gchar*, GVariant*, gpointer self_ptr) {
  auto* self = static_cast<AtspiWorld*>(self_ptr);
  Element el = wrap(sender ? sender : "", path ? path : "");
  if (!el) return;
  // A toolkit announces its window again when the window manager hands the focus back after a
  // window that takes none was mapped (the popup): the same window is no change.
  std::string id = el->key();
  if (self->last_activated_ == id) return;
  self->last_activated_ = std::move(id);
  if (auto pid = self->pid_of(sender)) self->deliver(*pid, el, notification::FOCUSED_WINDOW_CHANGED);
}

GSource* AtspiWorld::add_x_source() {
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

void AtspiWorld::on_root_change(x11::RootChange change, uint32_t window) {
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
        deliver(front->pid, x_window(front->pid, *active), notification::FOCUSED_WINDOW_CHANGED);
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
        deliver(it->second, application(it->second), notification::WINDOW_MOVED);
      }
      break;
    case x11::RootChange::WindowGone:
      if (auto it = window_pids_.find(window); it != window_pids_.end()) {
        deliver(it->second, application(it->second), notification::UI_ELEMENT_DESTROYED);
      }
      break;
  }
}

void AtspiWorld::notify_workspace(WorkspaceChange change, const std::optional<RunningApp>& app) {
  auto callbacks = workspace_;
  for (const auto& cb : callbacks) cb(change, app);
}

void AtspiWorld::deliver(int64_t pid, const Element& el, std::string_view name) {
  std::vector<ObserverCallback> reached;
  for (const auto& [id, o] : observers_) {
    if (o.pid == pid && o.names.contains(name)) reached.push_back(o.cb);
  }
  for (const auto& cb : reached) cb(el, name);
}

}  // namespace linux_ax::atspi
