/*
 * Answers questions about the environment (variables, home folder, working folder, kind of
 * session) from the process itself or from a fixed fake. Variable lookups go through vars() in
 * both cases, while home() and current_dir() branch on fake_, so a fake never reaches the user
 * database or the real working folder. The session tests rest on get or get_os, and that choice
 * decides how a non-UTF-8 value counts.
 */
#include "yeb_os_shim/env.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace yeb_os_shim::env {

namespace inner {
std::filesystem::path Fake::cwd() const {
  std::lock_guard lock(mu_);
  return cwd_;
}
}  // namespace inner

Env Env::from_fake(std::map<std::string, std::string> vars, std::filesystem::path cwd) {
  return Env(std::make_shared<inner::Fake>(std::move(vars), std::move(cwd)));
}

std::optional<std::filesystem::path> real_home_dir() {
  if (auto h = Env::real().get_path("HOME")) return *h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 512 is only a start, since the loop doubles
  // it.
  if (size < 0) size = 512;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* result = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
    // ERANGE means the entry did not fit. Doubling stops at 1 MiB, after which ERANGE ends in
    // nullopt.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A uid without an entry gives rc 0 and a null result.
    if (rc != 0 || result == nullptr) return std::nullopt;
    break;
  }
  if (pw.pw_dir == nullptr || *pw.pw_dir == '\0') return std::nullopt;
  // pw_dir points into buf, so the path must copy it before returning.
  return std::filesystem::path(pw.pw_dir);
}

base::Result<std::string, VarError> Env::get(std::string_view name) const { return vars().get(name); }

std::optional<std::string> Env::get_os(std::string_view name) const { return vars().get_os(name); }

std::optional<std::filesystem::path> Env::get_path(std::string_view name) const {
  auto v = vars().get_path(name);
  if (!v) return std::nullopt;
  return std::filesystem::path(std::move(*v));
}

std::optional<std::filesystem::path> Env::home() const {
  if (fake_) return get_path("HOME");
  return real_home_dir();
}

base::Result<std::filesystem::path, base::IoError> Env::current_dir() const {
  if (fake_) return fake_->cwd();
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return base::err(base::IoError::from_errno(ec.value()));
  return p;
}

// get_os makes an empty or non-UTF-8 value count as present.
bool Env::in_appimage() const { return get_os("APPIMAGE").has_value(); }

std::string_view trim_unicode(std::string_view s, bool start, bool end) {
  return base::utf8::trim_white_space(s, start, end);
}

bool Env::in_vantlet() const {
  auto v = get("KLT_EXECUTION_ENV");
  return v.has_value() && base::ascii::iequals(trim_unicode(*v), "vantlet");
}

bool Env::in_ssh() const {
  for (auto name : {"SSH_CLIENT", "SSH_CONNECTION", "SSH_TTY"}) {
    if (get(name).has_value()) return true;
  }
  return false;
}

}  // namespace yeb_os_shim::env
