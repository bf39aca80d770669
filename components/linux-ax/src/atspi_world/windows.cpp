// The window list and running applications, from the X server.
#include <algorithm>

#include "atspi_world/world.h"
#include "linux_ax/terminal_id.h"

namespace linux_ax::atspi {

// An XWindow element already carries its number, which is returned only while that window can
// still be described. An App element searches by its stored pid. An Object element is created with
// pid 0, so its process is looked up from its bus name. No value comes back when the process owns
// none of the listed windows.
std::optional<uint32_t> AtspiWorld::window_number(const Element& el) {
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
  // Starting below zero lets a window with no overlap win when nothing better exists. The strict
  // comparison below keeps the earlier of two equals: with areas 0 and 0, the first beats -1 and
  // the second does not replace it.
  double best_area = -1;
  auto active = x11_->active_window();
  for (const auto& c : *clients) {
    if (c.pid != pid) continue;
    double area = 0;
    if (frame) {
      // An element at x 100, width 50, and a window at x 120, width 200, share min(150, 320) -
      // max(100, 120) = 30. Apart, the result is negative, and two negatives would multiply to a
      // positive area, so both sides are checked first.
      const double w =
          std::min(frame->x + frame->width, c.frame.x + c.frame.width) - std::max(frame->x, c.frame.x);
      const double h =
          std::min(frame->y + frame->height, c.frame.y + c.frame.height) - std::max(frame->y, c.frame.y);
      area = (w > 0 && h > 0) ? w * h : 0;
    } else if (active && *active == c.id) {
      // With no frame to compare, the active window scores 1 against 0 for the process's other
      // windows.
      area = 1;
    }
    if (area > best_area) {
      best_area = area;
      best = c.id;
    }
  }
  return best;
}

std::optional<std::vector<WindowRow>> AtspiWorld::window_list(bool all, uint32_t relative_to) {
  auto clients = x11_->clients();
  if (!clients) return std::nullopt;
  remember_clients(*clients);
  std::vector<WindowRow> rows;
  for (const auto& c : *clients) {
    // The window named by relative_to is kept even when it is off screen.
    if (!all && !c.on_screen && c.id != relative_to) continue;
    rows.push_back(WindowRow{c.id, c.pid, c.frame, c.normal ? 0 : 3});
  }
  return rows;
}

std::optional<RunningApp> AtspiWorld::frontmost() {
  auto active = x11_->active_window();
  if (!active) return std::nullopt;
  auto c = x11_->client(*active);
  // Without a pid the window can't be tied to a process, so there is no application to report.
  if (!c || c->pid <= 0) return std::nullopt;
  return app_of(*c);
}

std::vector<RunningApp> AtspiWorld::running() {
  std::vector<RunningApp> out;
  auto clients = x11_->clients();
  if (!clients) return out;
  remember_clients(*clients);
  std::map<int64_t, size_t> seen;
  for (const auto& c : *clients) {
    if (c.pid <= 0) continue;
    // The stored value is the index the push_back below will fill. An index stays valid while the
    // vector grows, where a pointer might not.
    auto [it, fresh] = seen.emplace(c.pid, out.size());
    if (fresh) {
      out.push_back(app_of(c));
      if (!c.normal) out.back().activation_policy = ActivationPolicy::Accessory;
    } else if (c.normal) {
      // One normal window makes the whole process Regular: a dock window followed by a normal one
      // gives Accessory, then Regular, in a single entry.
      out[it->second].activation_policy = ActivationPolicy::Regular;
    }
  }
  return out;
}

RunningApp AtspiWorld::app_of(const x11::ClientWindow& c) {
  RunningApp app{c.pid, std::nullopt, ActivationPolicy::Regular};
  if (auto id = identify(c.identity)) app.bundle_id = id->app_id;
  return app;
}

// Both maps are rebuilt from scratch, so closed windows and ended processes drop out.
void AtspiWorld::remember_clients(const std::vector<x11::ClientWindow>& clients) {
  std::map<uint32_t, int64_t> pids;
  std::map<int64_t, RunningApp> apps;
  for (const auto& c : clients) {
    if (c.pid <= 0) continue;
    // This tests the map of the previous call, so it has to run before the replacement at the end.
    // Only newly seen windows of observed processes are watched here.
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

Element AtspiWorld::x_window(int64_t pid, uint32_t window) {
  return std::make_shared<AtspiRef>(AtspiRef::Kind::XWindow, pid, "", "", window);
}

Element AtspiWorld::x_focused_window_of(int64_t pid) {
  auto clients = x11_->clients();
  if (!clients) return nullptr;
  remember_clients(*clients);
  const auto active = x11_->active_window();
  // Points into the clients vector, which outlives the loop. It is used only if the active window
  // isn't a normal window of this process.
  const x11::ClientWindow* first = nullptr;
  for (const auto& c : *clients) {
    if (c.pid != pid || !c.normal) continue;
    if (active && c.id == *active) return x_window(pid, c.id);
    if (!first && c.on_screen) first = &c;
  }
  return first ? x_window(pid, first->id) : nullptr;
}

}  // namespace linux_ax::atspi
