#include "yeb_desktop_api/init_script.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/env.h"
#include "base/utf8.h"
#include "yeb_util/directories.h"
#include "yeb_util/system_info.h"

namespace yeb_desktop_api::init_script {
namespace {
using nlohmann::json;

json text_or_null(const std::optional<std::string>& s) {
  if (!s || !base::utf8::is_valid(*s)) return nullptr;
  return *s;
}

template <class R>
json path_or_null(const R& r) {
  if (!r) return nullptr;
  return text_or_null(r->string());
}

std::optional<std::string> find_cli(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/torvo-cli";
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string user_name() {
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &out) != 0 || !out || !out->pw_name)
    return "unknown";
  std::string name = out->pw_name;
  if (name.empty() || !base::utf8::is_valid(name)) return "unknown";
  return name;
}

json themes(const yeb_os_shim::Context& ctx) {
  json list = json::array();
  auto dir = yeb_util::directories::themes_dir(ctx);
  if (dir && base::utf8::is_valid(dir->string())) {
    DIR* d = ::opendir(dir->c_str());
    if (d) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || !base::utf8::is_valid(n)) continue;
        if (n.ends_with(".json")) n.resize(n.size() - 5);
        list.push_back(n);
      }
      ::closedir(d);
    }
  }
  for (const char* builtin : {"light", "dark", "system"}) list.push_back(builtin);
  return list;
}

json environment() {
  json env = json::object();
  for (const auto& [name, value] : base::env::Env::real().vars()) {
    if (looks_secret(name)) continue;
    env[base::utf8::lossy(name)] = base::utf8::lossy(value);
  }
  return env;
}

bool regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string version_text(const OsVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}
}  // namespace

bool looks_secret(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  for (const char* word : {"SECRET", "TOKEN", "PASSWORD", "KEY", "CREDENTIAL", "SESSION"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  // The cloud SDK's own credential settings.
  return upper.starts_with("KLT_") &&
         (upper.find("ACCESS") != std::string::npos || upper.find("AUTH") != std::string::npos);
}

json constants(const yeb_os_shim::Context& ctx, bool support_api_proto, bool remote, const OsVersion& os) {
  auto path_var = ctx.env().get("PATH");
  std::optional<std::string> path = path_var ? std::optional<std::string>(*path_var) : std::nullopt;
  auto home = ctx.env().home();
  auto data = yeb_util::directories::yeb_data_dir();
  auto backups = yeb_util::directories::backups_dir_utf8();
  auto cookie = yeb_util::directories::halfpost_cookie_path();
  json c = json::object();
  c["driftquill"] = true;
  c["version"] = std::string(APP_VERSION);
  c["cli"] = text_or_null(find_cli(path));
  c["bundlePath"] = nullptr;
  c["remote"] = nullptr;
  c["home"] = home ? text_or_null(home->string()) : json(nullptr);
  c["yebDotDir"] = path_or_null(data);
  c["yebDataDir"] = path_or_null(data);
  c["backupsDir"] = backups ? json(*backups) : json(nullptr);
  c["logsDir"] = path_or_null(yeb_util::directories::logs_dir());
  c["user"] = user_name();
  c["defaultPath"] = text_or_null(path);
  c["themesFolder"] = path_or_null(yeb_util::directories::themes_dir(ctx));
  c["themes"] = themes(ctx);
  c["os"] = ctx.os() == yeb_os_shim::Os::Mac     ? "macos"
            : ctx.os() == yeb_os_shim::Os::Linux ? "linux"
                                                 : "windows";
  c["arch"] = "x86_64";
  c["env"] = environment();
  c["newUriFormat"] = true;
  c["supportApiProto"] = support_api_proto;
  c["apiProtoUrl"] = "api://localhost";
  c["halfpost"] = cookie && regular_file(*cookie);
  c["macosVersion"] = version_text(os);
  c["isRemote"] = remote;
  return c;
}

std::string script_line(const json& c) {
  return "yeb.constants = " + c.dump(-1, ' ', false, json::error_handler_t::replace) + ";";
}

std::string javascript_init(const json& c) {
  return "if (!window.yeb || !window.yeb.quiet) console.log(\"[yeb] declaring constants...\");\n"
         "if (!window.yeb) window.yeb = {};\n"
         "if (!window.yeb.constants) yeb.constants = {};\n" +
         script_line(c);
}

std::string javascript_init(bool support_api_proto, const OsVersion& os) {
  const bool remote = yeb_util::system_info::in_ssh() || yeb_util::system_info::in_vantlet();
  return javascript_init(constants(yeb_os_shim::Context::new_(), support_api_proto, remote, os));
}

}  // namespace yeb_desktop_api::init_script
