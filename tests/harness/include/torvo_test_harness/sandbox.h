#pragma once
// A throw-away home for one process-level test: a temporary folder holding HOME, TMPDIR and
// XDG_RUNTIME_DIR (mode 0700), removed with everything in it when the sandbox goes away.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace torvo_test_harness {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }

  // An extra variable (or an override) for children started in the sandbox.
  void set_env(const std::string& name, const std::string& value) { extra_[name] = value; }
  void unset_env(const std::string& name) { extra_[name].reset(); }

  // "NAME=value" entries: this process's environment with HOME, TMPDIR and XDG_RUNTIME_DIR
  // pointing into the sandbox and the extra variables applied.
  std::vector<std::string> env() const;

 private:
  struct Value {
    bool set = false;
    std::string text;
    Value& operator=(const std::string& v) {
      set = true;
      text = v;
      return *this;
    }
    void reset() {
      set = false;
      text.clear();
    }
  };
  std::filesystem::path root_;
  std::map<std::string, Value> extra_;
};

// A built executable of this build tree (its bin folder).
std::filesystem::path binary_path(const std::string& name);

}  // namespace torvo_test_harness
