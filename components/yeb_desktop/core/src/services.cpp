#include "yeb_desktop/services.h"

#include <dirent.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace yeb_desktop::startup {

namespace fs = std::filesystem;

Services& services() {
  static Services s;
  return s;
}

namespace {

std::mutex g_factory_mu;
WindowManagerFactory& factory_slot() {
  static WindowManagerFactory f;
  return f;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void set_window_manager_factory(WindowManagerFactory f) {
  std::lock_guard lock(g_factory_mu);
  factory_slot() = std::move(f);
}

WindowManagerFactory window_manager_factory() {
  std::lock_guard lock(g_factory_mu);
  return factory_slot();
}

// ---- process list ----

std::vector<ProcessInfo> list_processes(const fs::path& proc_root) {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir(proc_root.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    const fs::path dir = proc_root / e->d_name;
    ProcessInfo p;
    p.pid = static_cast<pid_t>(pid);
    if (auto comm = read_text(dir / "comm")) {
      p.name = *comm;
      if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    }
    std::error_code ec;
    auto exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) p.exe = exe;
    if (auto status = read_text(dir / "status")) {
      std::istringstream lines(*status);
      std::string line;
      while (std::getline(lines, line)) {
        // "Uid:\treal\teffective\t..." : the real ids, as the owner of the process
        if (line.rfind("Uid:", 0) == 0) p.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
        if (line.rfind("Gid:", 0) == 0) p.gid = static_cast<gid_t>(std::stoul(line.substr(4)));
      }
    }
    out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

std::vector<ProcessInfo> other_instances(const std::vector<ProcessInfo>& all, pid_t self_pid,
                                         const fs::path& self_exe, uid_t self_uid) {
  std::vector<ProcessInfo> out;
  for (const auto& p : all) {
    if (p.pid == self_pid || !p.exe || *p.exe != self_exe) continue;
    if (!p.uid || *p.uid != self_uid) continue;
    out.push_back(p);
  }
  return out;
}

std::string already_running_line(const ProcessInfo& p) {
  std::string ids = "pid=" + std::to_string(p.pid);
  if (p.uid) ids += " uid=" + std::to_string(*p.uid);
  if (p.gid) ids += " gid=" + std::to_string(*p.gid);
  return std::string(APP_NAME) + " is already running: " + (p.exe ? p.exe->string() : "") + " (" + ids +
         ")\n";
}

std::string opening_line(const std::optional<std::string>& page) {
  if (!page) return "Opening " + std::string(APP_NAME) + " Window...\n";
  return "Opening /" + *page + "...\n";
}

}  // namespace yeb_desktop::startup
