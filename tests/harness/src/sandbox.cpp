#include "torvo_test_harness/sandbox.h"

#include <stdlib.h>

#include <cstdlib>

extern char** environ;

namespace torvo_test_harness {

namespace fs = std::filesystem;

namespace {

const Sandbox* entered = nullptr;

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

Sandbox::Sandbox() : root_("torvo-sandbox") {
  for (const auto& dir : {home(), tmp(), runtime_dir()}) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
}

std::map<std::string, std::optional<std::string>> Sandbox::variables() const {
  return {{"HOME", home().string()},
          {"TMPDIR", tmp().string()},
          {"XDG_RUNTIME_DIR", runtime_dir().string()},
          {"XDG_CACHE_HOME", std::nullopt},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"XDG_STATE_HOME", std::nullopt}};
}

std::vector<std::string> Sandbox::env() const {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : variables()) vars[name] = value;
  for (const auto& [name, value] : extra_) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

ProcessSandbox::ProcessSandbox() : outer_(entered) {
  for (const auto& [name, value] : sandbox_.variables()) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    apply(name, value);
  }
  entered = &sandbox_;
}

ProcessSandbox::~ProcessSandbox() {
  entered = outer_;
  for (const auto& [name, value] : saved_) apply(name, value);
}

const Sandbox* process_sandbox() { return entered; }

fs::path binary_path(const std::string& name) { return fs::path(TORVO_BIN_DIR) / name; }

}  // namespace torvo_test_harness
