#pragma once
// The product's helper input method: its link in the user's input-method folder, its registration
// and enabling in the system's input-source registry, the command-line tool's finishing step, and
// the state keys the platform layer reads before it offers the popup in a terminal. The registry
// and the workspace sit behind InputMethodSystem: this desktop has no such registry, so its system
// reports input sources as unavailable; tests drive a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_integrations/error.h"
#include "yeb_integrations/integration.h"
#include "yeb_util/terminal.h"

namespace yeb_integrations {

// One input source of the registry, owned; dropping it releases it. Status 0 is success.
class InputSourceRef {
 public:
  virtual ~InputSourceRef() = default;
  virtual int32_t enable() = 0;
  virtual int32_t disable() = 0;
  virtual int32_t deselect() = 0;
  // The bundle-id property when it is present and a string.
  virtual std::optional<std::string> bundle_id() = 0;
};

class TISInputSource {
 public:
  explicit TISInputSource(std::unique_ptr<InputSourceRef> ref) : ref_(std::move(ref)) {}
  [[nodiscard]] base::Result<void, InputMethodError> enable();
  [[nodiscard]] base::Result<void, InputMethodError> disable();
  [[nodiscard]] base::Result<void, InputMethodError> deselect();
  std::optional<std::string> bundle_id();

 private:
  std::unique_ptr<InputSourceRef> ref_;
};

struct RunningApplication {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
};

// Why a bundle's identifier could not be read: no URL for its path, no bundle there, or no
// identifier in it.
enum class BundleIdFailure { NoUrl, NoBundle, NoIdentifier };

// What the input method needs of the system. Calls come from worker threads, except those made
// through on_main_sync.
class InputMethodSystem {
 public:
  virtual ~InputMethodSystem() = default;
  virtual base::Result<std::string, BundleIdFailure> bundle_identifier(const Path& bundle) = 0;
  // The sources whose bundle id, category and source id match, installed ones included; none when
  // the registry cannot list them.
  virtual std::optional<std::vector<std::unique_ptr<InputSourceRef>>> input_sources(
      const std::string& bundle_id, std::string_view category, const std::string& source_id) = 0;
  // Registers the input method at `link`; the system's status, 0 on success.
  virtual int32_t register_input_source(const Path& link) = 0;
  virtual std::vector<RunningApplication> running_applications() = 0;
  // Opens the bundle as an application.
  virtual void launch_application(const Path& bundle) = 0;
  // The system's `open` command with the path as its one argument; its outcome is not examined.
  virtual void open(const Path& path) = 0;
  // Asks the application with this process id to quit.
  virtual void terminate_application(int32_t pid) = 0;
  // Runs `f` on the main thread and waits for it.
  virtual void on_main_sync(const std::function<void()>& f) = 0;
};

// This desktop's system: no input-source registry (listing fails, registration returns
// REGISTRY_UNAVAILABLE), no bundle identifiers, and the helper never runs.
std::shared_ptr<InputMethodSystem> unavailable_input_method_system();
inline constexpr int32_t REGISTRY_UNAVAILABLE = -1;

// The state-store accessors of the input method's keys; failures are ignored by design.
struct InputMethodState {
  std::function<bool(const std::string& key, bool fallback)> get_bool_or;
  std::function<void(const std::string& key, bool value)> set_bool;
  std::function<void(const std::string& key)> remove;
  // The process-wide state table.
  static InputMethodState process();
};

struct InputMethodEnv {
  std::shared_ptr<InputMethodSystem> system;
  InputMethodState state;
  // The application bundle, whose Contents/MacOS/torvo-cli runs the finishing step.
  Path app_bundle;
  Path home;
  // Ends install's attempt loop (and a finishing step that still runs) when requested.
  std::stop_token stop;
  std::chrono::milliseconds retry_delay{1000};
};

class InputMethod : public Integration {
 public:
  InputMethod(Path bundle_path, InputMethodEnv env)
      : bundle_path_(std::move(bundle_path)), env_(std::move(env)) {}
  // The helper inside the running application bundle, with this desktop's system and state.
  static InputMethod default_();

  const Path& bundle_path() const { return bundle_path_; }
  Path input_method_directory() const;
  [[nodiscard]] base::Result<Path, InputMethodError> target_bundle_path() const;
  [[nodiscard]] base::Result<std::string, InputMethodError> bundle_id() const;
  std::string input_method_is_enabled_key() const;
  std::string terminal_instance_requires_restart_key(const yeb_util::terminal::Terminal& terminal,
                                                     int32_t pid) const;
  bool enabled_for_terminal_instance(const yeb_util::terminal::Terminal& terminal, int32_t pid) const;
  [[nodiscard]] base::Result<TISInputSource, InputMethodError> input_source() const;
  void launch() const;
  [[nodiscard]] base::Result<void, InputMethodError> terminate() const;

  std::string describe() const override { return "input method"; }
  Result<> is_installed() const override;
  // Waits for the command-line tool to finish the installation, retrying without limit until it
  // does, it cannot be started, or the env's stop is requested (a Custom error then).
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> migrate() const override;

 private:
  std::string key_id() const;
  // The finishing step: started, and whether it succeeded with its output.
  Result<std::pair<bool, std::string>> finish_installation() const;

  Path bundle_path_;
  InputMethodEnv env_;
};

// The input-method error in the JSON form the command-line tool prints; none when it does not read.
std::optional<InputMethodError> input_method_error_from_json(std::string_view text);

}  // namespace yeb_integrations
