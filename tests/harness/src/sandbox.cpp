#include "torvo_test_harness/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace torvo_test_harness {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/torvo-sandbox-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  root_ = pattern;
  for (const auto& dir : {home(), tmp(), runtime_dir()}) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal cannot fail.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::vector<std::string> Sandbox::env() const {
  std::map<std::string, Value> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = home().string();
  vars["TMPDIR"] = tmp().string();
  vars["XDG_RUNTIME_DIR"] = runtime_dir().string();
  for (const auto& [name, value] : extra_) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) {
    if (value.set) out.push_back(name + "=" + value.text);
  }
  return out;
}

fs::path binary_path(const std::string& name) { return fs::path(TORVO_BIN_DIR) / name; }

}  // namespace torvo_test_harness
