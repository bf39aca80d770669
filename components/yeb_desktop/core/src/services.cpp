#include "yeb_desktop/core/services.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace yeb_desktop::core::services {

namespace fs = std::filesystem;

namespace {

class NoUpdate final : public UpdateAtStart {
 public:
  base::Task<UpdateCheckResult> check_for_updates() override { co_return UpdateCheck::NoUpdate; }
  base::Task<void> check_for_update() override { co_return; }
  base::Task<void> periodic_update_task() override { co_return; }
};

class NotSignedIn final : public SignIn {
 public:
  base::Task<bool> is_logged_in() override { co_return false; }
};

class NoTelemetry final : public Telemetry {
 public:
  void init_global_emitter() override {}
  base::Task<void> send_user_migrated_event() override { co_return; }
  base::Task<void> finish() override { co_return; }
};

class NothingToInstall final : public Install {
 public:
  base::Task<Outcome> migrate_if_needed() override { co_return Outcome{}; }
  base::Task<bool> run_install() override { co_return false; }
  base::Task<void> track_version() override { co_return; }
  base::Task<void> refresh_ssh() override { co_return; }
};

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Services Services::stand_ins() { return Services{}.with_stand_ins(); }

Services Services::with_stand_ins() && {
  if (!update) update = std::make_shared<NoUpdate>();
  if (!sign_in) sign_in = std::make_shared<NotSignedIn>();
  if (!telemetry) telemetry = std::make_shared<NoTelemetry>();
  if (!install) install = std::make_shared<NothingToInstall>();
  if (!accessibility_enabled) accessibility_enabled = [] { return false; };
  if (!accessibility_trusted) accessibility_trusted = accessibility_enabled;
  if (!open_accessibility) open_accessibility = [] {};
  return std::move(*this);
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

}  // namespace yeb_desktop::core::services
