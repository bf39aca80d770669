#pragma once
// The X11 side of the world: the window manager's client list (EWMH), each window's process, frame,
// type, state and application names, and the root-window changes that tell focus, launch, exit and
// desktop switches. Uses its own XCB connection, so no process-wide X error handler is touched.

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_ax/ax_world.h"
#include "linux_ax/terminal_id.h"

namespace linux_ax::x11 {

struct ClientWindow {
  uint32_t id = 0;
  int64_t pid = 0;
  AxRect frame;  // decorations included, root coordinates
  bool on_screen = false;
  bool normal = true;  // an ordinary application window (or a dialog)
  bool fullscreen = false;
  LinuxAppIdentity identity;
};

enum class RootChange : uint8_t { ActiveWindow, ClientList, CurrentDesktop, WindowGeometry, WindowGone };

class Windows {
 public:
  // None without a display.
  static std::unique_ptr<Windows> open(const char* display_name = nullptr);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Front to back. None when the window manager publishes no client list.
  std::optional<std::vector<ClientWindow>> clients();
  std::optional<ClientWindow> client(uint32_t id);
  std::optional<uint32_t> active_window();
  bool is_fullscreen(uint32_t id);

  // Watches a client window for moves, resizes and destruction.
  void watch(uint32_t id);
  int fd() const;
  // Whether events wait that were read off the socket already: every reply this connection waits
  // for reads the events before it into the library's queue, where the socket no longer shows them.
  bool has_queued();
  // Handles what arrived; `on_change` gets each change with the window concerned (0 for the root).
  void dispatch(const std::function<void(RootChange, uint32_t)>& on_change);

 private:
  Windows() = default;
  xcb_atom_t atom(const char* name);
  std::vector<uint32_t> cardinals(uint32_t window, xcb_atom_t property, xcb_atom_t type, uint32_t max = 4096);
  std::vector<xcb_atom_t> atoms_of(uint32_t window, xcb_atom_t property);
  std::string text(uint32_t window, xcb_atom_t property, xcb_atom_t type);
  std::optional<ClientWindow> describe(uint32_t id, std::optional<uint32_t> desktop);

  xcb_connection_t* conn_ = nullptr;
  uint32_t root_ = 0;
  std::deque<xcb_generic_event_t*> queued_;
  struct Atoms {
    xcb_atom_t client_list_stacking, client_list, active_window, wm_pid, wm_state, wm_state_hidden,
        wm_state_fullscreen, wm_window_type, type_normal, type_dialog, wm_desktop, current_desktop,
        frame_extents, cardinal, atom, window, utf8_string, string, wm_class, gtk_application_id,
        kde_desktop_file;
  } a_{};
};

// The executable name of a process: the file /proc/<pid>/exe points to, else its comm.
std::string process_name(int64_t pid);

}  // namespace linux_ax::x11
