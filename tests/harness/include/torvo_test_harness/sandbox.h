#pragma once
// A throw-away home for one process-level or GUI test: a temporary folder holding HOME, TMPDIR and
// XDG_RUNTIME_DIR (mode 0700), removed with everything in it when the sandbox goes away. Children
// get it through env(); a test process enters one itself through ProcessSandbox.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "torvo_test_harness/temp_dir.h"

namespace torvo_test_harness {

class Sandbox {
 public:
  // OtherUsers: under the system's temporary folder, for a test that hands parts of the sandbox to
  // a process of another user, who must be able to reach them.
  enum class Reach : uint8_t { ThisUser, OtherUsers };
  explicit Sandbox(Reach reach = Reach::ThisUser);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path tmp() const { return root() / "tmp"; }
  std::filesystem::path runtime_dir() const { return root() / "run"; }

  // An extra variable (or an override) for children started in the sandbox.
  void set_env(const std::string& name, const std::string& value) { extra_[name] = value; }
  void unset_env(const std::string& name) { extra_[name].reset(); }

  // "NAME=value" entries: this process's environment with the sandbox's variables (see
  // variables()) and the extra ones applied.
  std::vector<std::string> env() const;

  // The variables that put a process into this sandbox: HOME, TMPDIR and XDG_RUNTIME_DIR point into
  // it, and the XDG base-folder overrides are dropped (none means unset) so caches, data and
  // configuration land under its home too.
  std::map<std::string, std::optional<std::string>> variables() const;

 private:
  TempDir root_;
  std::map<std::string, std::optional<std::string>> extra_;
};

// This process inside a new sandbox: its own environment takes the sandbox's variables until the
// object goes away, when the former values come back and the sandbox is removed. A test executable
// linked with torvo_test_harness_sandboxed or torvo_test_harness_gui enters one before its first
// test, so what its code writes under HOME, TMPDIR or the runtime folder stays inside.
class ProcessSandbox {
 public:
  ProcessSandbox();
  ~ProcessSandbox();
  ProcessSandbox(const ProcessSandbox&) = delete;
  ProcessSandbox& operator=(const ProcessSandbox&) = delete;

  const Sandbox& sandbox() const { return sandbox_; }

 private:
  Sandbox sandbox_;
  std::map<std::string, std::optional<std::string>> saved_;
  const Sandbox* outer_;  // the one entered before, which this one nests in
};

// Ends the processes this one started that still run (a toolkit's helper processes, say), so that
// none writes into a sandbox after it is gone: SIGTERM, and SIGKILL for those still there after
// `grace`. Returns once each has ended.
void end_child_processes(std::chrono::milliseconds grace = std::chrono::seconds(10));

// The sandbox the running test executable entered, or null when it entered none.
const Sandbox* process_sandbox();

// A built executable of this build tree (its bin folder).
std::filesystem::path binary_path(const std::string& name);
// An installed program's full path from PATH, or empty when it is not there.
std::filesystem::path find_program(const std::string& program);

}  // namespace torvo_test_harness
