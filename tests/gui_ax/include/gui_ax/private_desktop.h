#pragma once
// A desktop of one test or benchmark alone: Xvfb on a free display, a session bus (so a private
// accessibility bus, started on demand by it) and openbox, announced to this process through
// DISPLAY and DBUS_SESSION_BUS_ADDRESS; plus the VTE terminals of ours that it runs.

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/glib_wait.h"
#include "torvo_test_harness/sandbox.h"

extern char** environ;

namespace gui_ax {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using torvo_test_harness::Child;

// The program's full path, or empty when it is not installed.
inline std::string which(const std::string& program) { return torvo_test_harness::find_program(program); }

// This process's environment (its sandbox's, when it entered one).
inline std::vector<std::string> env() {
  if (const auto* sandbox = torvo_test_harness::process_sandbox()) return sandbox->env();
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// Runs a short program to its end; its standard output (empty when it failed).
inline std::string run(const std::string& program, const std::vector<std::string>& args) {
  std::string why;
  auto child = Child::start(which(program), args, env(), &why);
  if (!child) return {};
  auto status = child->wait(10s);
  return status.success() ? child->out() : std::string();
}

class PrivateDesktop {
 public:
  // The programs it needs; the first missing one, or empty.
  static std::string missing() {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "xdotool"}) {
      if (which(p).empty()) return p;
    }
    return {};
  }

  bool start(std::string* why) {
    xvfb_ = Child::start(which("Xvfb"),
                         {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, env(), why);
    if (!xvfb_) return false;
    auto number = xvfb_->next_line(20s);
    if (!number) return fail(why, "Xvfb gave no display: " + xvfb_->err());
    ::setenv("DISPLAY", (":" + *number).c_str(), 1);
    bus_ = Child::start(which("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}, env(), why);
    if (!bus_) return false;
    auto address = bus_->next_line(20s);
    if (!address) return fail(why, "dbus-daemon gave no address: " + bus_->err());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    wm_ =
        Child::start(which("openbox"),
                     {"--config-file", std::string(TORVO_SOURCE_DIR) + "/tools/openbox/rc.xml"}, env(), why);
    if (!wm_) return false;
    if (!wait_for_window_manager()) return fail(why, "openbox did not start");
    return true;
  }

  // Starts a terminal at (x, y); its pid once its window is mapped, 0 on failure. A program name
  // gives its window that class.
  int start_terminal(const std::string& title, int x, int y, std::string* why,
                     const std::string& program_name = {}) {
    // The terminal offers its accessibility tree, whatever this process does.
    auto vars = env();
    std::erase_if(vars, [](const std::string& v) { return v.starts_with("NO_AT_BRIDGE="); });
    std::vector<std::string> args{title, std::to_string(x), std::to_string(y)};
    if (!program_name.empty()) args.push_back(program_name);
    auto child = Child::start(terminal_path(), args, vars, why);
    if (!child) return 0;
    if (!child->wait_for_line("spawned", 20s) || !child->wait_for_line("mapped", 20s)) {
      fail(why, "terminal did not start: " + child->err());
      return 0;
    }
    const int pid = child->pid();
    terminals_.push_back(std::move(child));
    return pid;
  }

  ~PrivateDesktop() {
    terminals_.clear();
    wm_.reset();
    bus_.reset();
    xvfb_.reset();
  }

 private:
  static std::string terminal_path() { return std::string(TORVO_BINARY_DIR) + "/bin/ax_test_terminal"; }

  static bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
  }

  static bool wait_for_window_manager() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
    const xcb_atom_t check = atom ? atom->atom : 0;
    std::free(atom);
    const bool up = torvo_test_harness::spin_context_until(
        nullptr,
        [&] {
          auto* r =
              xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
          const bool set = r && xcb_get_property_value_length(r) == 4;
          std::free(r);
          return set;
        },
        20s, 10ms);
    xcb_disconnect(c);
    return up;
  }

  std::unique_ptr<Child> xvfb_, bus_, wm_;
  std::vector<std::unique_ptr<Child>> terminals_;
};

}  // namespace gui_ax
