/*
 * Reads the window list, the active window and each window's details from an X server over a
 * private XCB connection, and reports changes to them. Opening the connection resolves the atoms
 * that later property reads use and subscribes to property changes on the root window. Queries
 * send a request and wait for its reply, and events that arrive meanwhile are held until they are
 * dispatched. An event tells only what kind of thing changed and sometimes on which window, so a
 * receiver has to query again for the new state.
 */
#include "x11_windows.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace linux_ax::x11 {

namespace {

template <class T>
struct FreeDeleter {
  // XCB allocates replies and events with malloc, so they must go back through free, not delete.
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

}  // namespace

std::unique_ptr<Windows> Windows::open(const char* display_name) {
  int screen_num = 0;
  xcb_connection_t* c = xcb_connect(display_name, &screen_num);
  // xcb_connect reports failure through a connection in an error state, which still has to be
  // disconnected to release it.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<Windows> w(new Windows());
  // From here the object owns the connection, and its destructor closes it.
  w->conn_ = c;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // A display may have several screens. This steps to the one the display name selected, whose
  // root holds the properties read later.
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  w->root_ = it.data->root;
  auto& a = w->a_;
  a.client_list_stacking = w->atom("_NET_CLIENT_LIST_STACKING");
  a.client_list = w->atom("_NET_CLIENT_LIST");
  a.active_window = w->atom("_NET_ACTIVE_WINDOW");
  a.wm_pid = w->atom("_NET_WM_PID");
  a.wm_state = w->atom("_NET_WM_STATE");
  a.wm_state_hidden = w->atom("_NET_WM_STATE_HIDDEN");
  a.wm_state_fullscreen = w->atom("_NET_WM_STATE_FULLSCREEN");
  a.wm_window_type = w->atom("_NET_WM_WINDOW_TYPE");
  a.type_normal = w->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  a.type_dialog = w->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  a.wm_desktop = w->atom("_NET_WM_DESKTOP");
  a.current_desktop = w->atom("_NET_CURRENT_DESKTOP");
  a.frame_extents = w->atom("_NET_FRAME_EXTENTS");
  // Types such as this one have fixed numbers in the core protocol and need no request; the other
  // names cost a round trip each.
  a.cardinal = XCB_ATOM_CARDINAL;
  a.atom = XCB_ATOM_ATOM;
  a.window = XCB_ATOM_WINDOW;
  a.utf8_string = w->atom("UTF8_STRING");
  a.string = XCB_ATOM_STRING;
  a.wm_class = XCB_ATOM_WM_CLASS;
  a.gtk_application_id = w->atom("_GTK_APPLICATION_ID");
  a.kde_desktop_file = w->atom("_KDE_NET_WM_DESKTOP_FILE");
  // Changes to the active window, client list and current desktop all arrive as property changes
  // on the root, so this one mask covers them.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, w->root_, XCB_CW_EVENT_MASK, &mask);
  // XCB buffers requests; without the flush the subscription might not reach the server until some
  // later request.
  xcb_flush(c);
  return w;
}

Windows::~Windows() {
  for (auto* ev : queued_) std::free(ev);
  if (conn_) xcb_disconnect(conn_);
}

// Waiting for a reply can pull events off the socket into XCB's own queue. This moves them to
// queued_ without reading the socket, and dispatch takes them from there first.
bool Windows::has_queued() {
  while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(conn_)) queued_.push_back(ev);
  return !queued_.empty();
}

int Windows::fd() const { return xcb_get_file_descriptor(conn_); }

xcb_atom_t Windows::atom(const char* name) {
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookie, nullptr));
  // The request creates a missing atom, so NONE here means the request itself failed.
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Reads a property of 32-bit items, at most max of them. A missing property, a wrong type and a
// vanished window all give an empty vector, so callers can't tell these apart.
std::vector<uint32_t> Windows::cardinals(uint32_t window, xcb_atom_t property, xcb_atom_t type,
                                         uint32_t max) {
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, max);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, cookie, nullptr));
  if (!r || r->format != 32 || r->type != type) return {};
  auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  // The length is in bytes: a reply of 12 bytes holds three items.
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<uint32_t>(data, data + std::max(n, 0));
}

std::vector<xcb_atom_t> Windows::atoms_of(uint32_t window, xcb_atom_t property) {
  return cardinals(window, property, a_.atom, 64);
}

std::string Windows::text(uint32_t window, xcb_atom_t property, xcb_atom_t type) {
  // The limit counts 32-bit units, so up to 4096 bytes are read.
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1024);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, cookie, nullptr));
  if (!r || r->format != 8 || r->type != type) return {};
  const char* data = static_cast<const char*>(xcb_get_property_value(r.get()));
  // Built from the length, not up to the first NUL, because WM_CLASS contains NULs that its reader
  // needs.
  return std::string(data, static_cast<size_t>(std::max(xcb_get_property_value_length(r.get()), 0)));
}

std::optional<ClientWindow> Windows::describe(uint32_t id, std::optional<uint32_t> desktop) {
  // All three requests go out before the first reply is awaited, so they cost about one round trip
  // instead of three.
  auto geo_cookie = xcb_get_geometry(conn_, id);
  auto attr_cookie = xcb_get_window_attributes(conn_, id);
  // Geometry positions are relative to the parent, which is often the window manager's frame.
  // Translating the window's origin gives its place on the root.
  auto tr_cookie = xcb_translate_coordinates(conn_, id, root_, 0, 0);
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, geo_cookie, nullptr));
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(conn_, attr_cookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> tr(xcb_translate_coordinates_reply(conn_, tr_cookie, nullptr));
  if (!geo || !attrs || !tr) return std::nullopt;  // gone meanwhile
  ClientWindow w;
  w.id = id;
  // Setting this property is up to the application; without it the pid keeps its default.
  if (auto pid = cardinals(id, a_.wm_pid, a_.cardinal, 1); !pid.empty()) w.pid = pid[0];
  // The frame the user sees: the client area grown by the decorations the window manager drew.
  double left = 0, right = 0, top = 0, bottom = 0;
  if (auto ext = cardinals(id, a_.frame_extents, a_.cardinal, 4); ext.size() == 4) {
    left = ext[0];
    right = ext[1];
    top = ext[2];
    bottom = ext[3];
  }
  // A client at 100,130 sized 800x600 with extents 1, 1, 30, 1 gets a frame at 99,100 sized
  // 802x631.
  w.frame = AxRect{tr->dst_x - left, tr->dst_y - top, geo->width + left + right, geo->height + top + bottom};
  const auto states = atoms_of(id, a_.wm_state);
  const bool hidden = std::find(states.begin(), states.end(), a_.wm_state_hidden) != states.end();
  w.fullscreen = std::find(states.begin(), states.end(), a_.wm_state_fullscreen) != states.end();
  bool on_desktop = true;
  if (auto d = cardinals(id, a_.wm_desktop, a_.cardinal, 1); !d.empty() && desktop) {
    // The value 0xFFFFFFFF marks a window shown on all desktops. If either desktop number is
    // unknown, the window counts as being on the current one.
    on_desktop = d[0] == 0xFFFFFFFFu || d[0] == *desktop;
  }
  w.on_screen = attrs->map_state == XCB_MAP_STATE_VIEWABLE && !hidden && on_desktop;
  const auto types = atoms_of(id, a_.wm_window_type);
  // Only the first listed type decides. A window that states no type counts as normal, as do
  // dialogs.
  w.normal = types.empty() || types[0] == a_.type_normal || types[0] == a_.type_dialog;
  // WM_CLASS holds two NUL-terminated strings: instance, then class.
  const std::string cls = text(id, a_.wm_class, a_.string);
  // "konsole\0Konsole\0" gives the instance "konsole" and the class "Konsole". Without any NUL
  // both stay empty.
  if (auto nul = cls.find('\0'); nul != std::string::npos) {
    w.identity.wm_class_instance = cls.substr(0, nul);
    std::string rest = cls.substr(nul + 1);
    if (auto end = rest.find('\0'); end != std::string::npos) rest.resize(end);
    w.identity.wm_class = rest;
  }
  w.identity.desktop_id = text(id, a_.gtk_application_id, a_.utf8_string);
  // The KDE property is read only when the GTK one gave nothing.
  if (w.identity.desktop_id.empty()) w.identity.desktop_id = text(id, a_.kde_desktop_file, a_.utf8_string);
  if (w.pid > 0) w.identity.process_name = process_name(w.pid);
  return w;
}

// Lists windows front to back when the stacking list is available. No value means no window
// manager publishes a list, while an empty vector means there is one but it has no windows.
std::optional<std::vector<ClientWindow>> Windows::clients() {
  auto ids = cardinals(root_, a_.client_list_stacking, a_.window);
  bool stacking = true;
  if (ids.empty()) {
    ids = cardinals(root_, a_.client_list, a_.window);
    stacking = false;
  }
  if (ids.empty()) {
    // No list at all means no EWMH window manager: an absent answer, not an error.
    auto check = xcb_get_property(conn_, 0, root_, a_.client_list, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    // The earlier reads return empty in both cases, so this one looks at the property's type,
    // which is NONE only if the property doesn't exist.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, check, nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  }
  std::optional<uint32_t> desktop;
  // Read once, so that all windows are judged against the same desktop.
  if (auto d = cardinals(root_, a_.current_desktop, a_.cardinal, 1); !d.empty()) desktop = d[0];
  std::vector<ClientWindow> out;
  // The stacking list runs bottom to top; callers want front to back.
  if (stacking) std::reverse(ids.begin(), ids.end());
  for (uint32_t id : ids) {
    // A window that closed after the list was read is left out without failing the rest.
    if (auto w = describe(id, desktop)) out.push_back(std::move(*w));
  }
  return out;
}

// Describes the window whether or not the client list contains it; no value means it is gone.
std::optional<ClientWindow> Windows::client(uint32_t id) {
  std::optional<uint32_t> desktop;
  if (auto d = cardinals(root_, a_.current_desktop, a_.cardinal, 1); !d.empty()) desktop = d[0];
  return describe(id, desktop);
}

std::optional<uint32_t> Windows::active_window() {
  auto v = cardinals(root_, a_.active_window, a_.window, 1);
  // A window manager may write 0 to say that no window is active.
  if (v.empty() || v[0] == 0) return std::nullopt;
  return v[0];
}

bool Windows::is_fullscreen(uint32_t id) {
  const auto states = atoms_of(id, a_.wm_state);
  return std::find(states.begin(), states.end(), a_.wm_state_fullscreen) != states.end();
}

void Windows::watch(uint32_t id) {
  // Selects the move, resize, unmap and destroy events of the window itself. The mask replaces
  // whatever this connection selected there before, so calling this on the root would end its
  // property events.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn_, id, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn_);
}

// Drains everything available without blocking. The held events go first because they arrived
// earlier, and taking from the socket before them would break the order.
void Windows::dispatch(const std::function<void(RootChange, uint32_t)>& on_change) {
  auto next = [this]() -> xcb_generic_event_t* {
    if (queued_.empty()) return xcb_poll_for_event(conn_);
    xcb_generic_event_t* ev = queued_.front();
    queued_.pop_front();
    return ev;
  };
  while (xcb_generic_event_t* ev = next()) {
    // Frees the event at the end of each pass, so the typed pointers below must not be kept.
    Reply<xcb_generic_event_t> owned(ev);
    // The top bit marks events sent by another client. Masking it lets the configure events that
    // window managers send themselves be handled like the server's.
    switch (ev->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->window != root_) break;
        if (p->atom == a_.active_window) {
          on_change(RootChange::ActiveWindow, 0);
        } else if (p->atom == a_.client_list || p->atom == a_.client_list_stacking) {
          on_change(RootChange::ClientList, 0);
        } else if (p->atom == a_.current_desktop) {
          on_change(RootChange::CurrentDesktop, 0);
        }
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        on_change(RootChange::WindowGeometry, c->window);
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(ev);
        // Unmapping is reported like destruction, so a window that closes can be reported twice,
        // and one reported gone may still exist and be mapped again.
        on_change(RootChange::WindowGone, u->window);
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
        on_change(RootChange::WindowGone, d->window);
        break;
      }
      default:
        break;
    }
  }
}

// Prefers the file name of the running executable. The link can't be read for many processes of
// other users, and then the kernel's short name serves, which is cut to 15 characters. If neither
// can be read, the result is empty.
std::string process_name(int64_t pid) {
  std::error_code ec;
  const auto base = std::filesystem::path("/proc") / std::to_string(pid);
  auto exe = std::filesystem::read_symlink(base / "exe", ec);
  if (!ec && exe.has_filename()) return exe.filename().string();
  std::ifstream comm(base / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace linux_ax::x11
