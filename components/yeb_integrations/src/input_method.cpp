#include "yeb_integrations/input_method.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/log.h"
#include "base/utf8.h"
#include "yeb_integrations/process.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"
#include "yeb_util/location.h"

namespace yeb_integrations {

namespace {

constexpr std::string_view TARGET = "yeb_integrations::input_method";
constexpr std::string_view UNKNOWN_BUNDLE_ID = "unknown-bundle-id";
constexpr std::string_view PALETTE_CATEGORY = "TISCategoryPaletteInputSource";

using IME = InputMethodError;
using IMC = InputMethodErrorCases;

base::Result<void, IME> status(int32_t code) {
  if (code != 0) return base::err(IME(IMC::OSStatusError{code}));
  return {};
}

// A path with a trailing separator stands for the same folder without it.
std::filesystem::path without_trailing_separator(const std::filesystem::path& p) {
  return !p.has_filename() && p.has_parent_path() ? p.parent_path() : p;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || without_trailing_separator(a) == without_trailing_separator(b);
}

// The destination of the link at `p`; NotFound when nothing is there.
base::Result<std::filesystem::path, IoError> read_link(const std::filesystem::path& p) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(p, ec);
  if (ec) return base::err(IoError::from_errno(ec.value()));
  return target;
}

bool not_found(const IoError& e) { return e.kind() == base::IoErrorKind::NotFound; }

// An empty path makes no URL: the one case in which the system's URL call has nothing to convert.
bool url_for(const Path& p) { return !p.empty(); }

bool needs_restart_after_install(const yeb_util::terminal::Terminal& t) {
  const std::string id = t.internal_id();
  for (std::string_view k : {"alacritty", "kitty", "nova", "wezterm", "zed", "rio", "ghostty", "intellij"}) {
    if (id == k) return true;
  }
  return id.starts_with("intellij-");
}

class UnavailableSystem : public InputMethodSystem {
 public:
  base::Result<std::string, BundleIdFailure> bundle_identifier(const Path& bundle) override {
    struct stat st {};
    if (::stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::err(BundleIdFailure::NoBundle);
    return base::err(BundleIdFailure::NoIdentifier);
  }
  std::optional<std::vector<std::unique_ptr<InputSourceRef>>> input_sources(const std::string&,
                                                                            std::string_view,
                                                                            const std::string&) override {
    return std::nullopt;
  }
  int32_t register_input_source(const Path&) override { return REGISTRY_UNAVAILABLE; }
  std::vector<RunningApplication> running_applications() override { return {}; }
  void launch_application(const Path&) override {}
  void open(const Path&) override {}
  void terminate_application(int32_t) override {}
  void on_main_sync(const std::function<void()>& f) override { f(); }
};

}  // namespace

std::shared_ptr<InputMethodSystem> unavailable_input_method_system() {
  return std::make_shared<UnavailableSystem>();
}

InputMethodState InputMethodState::process() {
  InputMethodState s;
  s.get_bool_or = [](const std::string& k, bool fallback) {
    return yeb_settings::state::get_bool_or(k, fallback);
  };
  s.set_bool = [](const std::string& k, bool v) { (void)yeb_settings::state::set_value(k, v); };
  s.remove = [](const std::string& k) { (void)yeb_settings::state::remove_value(k); };
  return s;
}

base::Result<void, IME> TISInputSource::enable() {
  BASE_DEBUG(TARGET, "enable input source.");
  return status(ref_->enable());
}

base::Result<void, IME> TISInputSource::disable() {
  BASE_DEBUG(TARGET, "disable input source.");
  return status(ref_->disable());
}

base::Result<void, IME> TISInputSource::deselect() {
  BASE_DEBUG(TARGET, "deselect input source.");
  return status(ref_->deselect());
}

std::optional<std::string> TISInputSource::bundle_id() {
  BASE_TRACE(TARGET, "Get 'bundle_id' from input source");
  return ref_->bundle_id();
}

InputMethod InputMethod::default_() {
  InputMethodEnv env;
  env.system = unavailable_input_method_system();
  env.state = InputMethodState::process();
  env.app_bundle = yeb_util::app_bundle_path();
  if (auto home = yeb_util::directories::home_dir()) env.home = *home;
  return InputMethod(env.app_bundle / "Contents" / "Helpers" / "DriftquillInputMethod.app", std::move(env));
}

Path InputMethod::input_method_directory() const { return env_.home / "Library" / "Input Methods"; }

base::Result<Path, IME> InputMethod::target_bundle_path() const {
  // Without a home there is no input-method folder to put the link in.
  if (env_.home.empty()) return base::err(IME(IMC::InvalidDestination{}));
  const Path name = without_trailing_separator(bundle_path_).filename();
  if (name.empty()) return base::err(IME(IMC::InvalidBundlePath{}));
  return input_method_directory() / name;
}

base::Result<std::string, IME> InputMethod::bundle_id() const {
  if (!url_for(bundle_path_))
    return base::err(IME(IMC::InvalidBundle{"Could not get URL for input method bundle"}));
  auto id = env_.system->bundle_identifier(bundle_path_);
  if (id) return std::move(id).value();
  switch (id.error()) {
    case BundleIdFailure::NoUrl:
      return base::err(IME(IMC::InvalidBundle{"Could not get URL for input method bundle"}));
    case BundleIdFailure::NoBundle:
      return base::err(
          IME(IMC::InvalidBundle{"Could not load bundle for URL " + path_display(bundle_path_)}));
    case BundleIdFailure::NoIdentifier:
      break;
  }
  return base::err(IME(IMC::InvalidBundle{"Could find bundle identifier"}));
}

std::string InputMethod::key_id() const {
  auto id = bundle_id();
  return id ? *id : std::string(UNKNOWN_BUNDLE_ID);
}

std::string InputMethod::input_method_is_enabled_key() const {
  return "input-method=" + key_id() + ".enabled";
}

std::string InputMethod::terminal_instance_requires_restart_key(const yeb_util::terminal::Terminal& terminal,
                                                                int32_t pid) const {
  return "input-method=" + key_id() + "." + terminal.internal_id() + ".process[" + std::to_string(pid) +
         "]-requires-restart";
}

bool InputMethod::enabled_for_terminal_instance(const yeb_util::terminal::Terminal& terminal,
                                                int32_t pid) const {
  const std::string key = terminal_instance_requires_restart_key(terminal, pid);
  const bool requires_restart = env_.state.get_bool_or(key, false);
  if (!requires_restart) env_.state.remove(key);
  return !requires_restart;
}

base::Result<TISInputSource, IME> InputMethod::input_source() const {
  auto id = bundle_id();
  if (!id) return base::err(std::move(id).error());
  auto sources = env_.system->input_sources(*id, PALETTE_CATEGORY, *id);
  if (!sources) return base::err(IME(IMC::CouldNotListInputSources{}));
  if (sources->empty()) return base::err(IME(IMC::NoInputSourcesForBundleIdentifier{*id}));
  return TISInputSource(std::move(sources->front()));
}

void InputMethod::launch() const {
  BASE_DEBUG(TARGET, "Launching input method...");
  if (base::utf8::is_valid(bundle_path_.native())) env_.system->launch_application(bundle_path_);
}

base::Result<void, IME> InputMethod::terminate() const {
  BASE_DEBUG(TARGET, "Terminating input method...");
  auto id = bundle_id();
  if (!id) return base::err(std::move(id).error());
  for (const auto& app : env_.system->running_applications()) {
    if (app.bundle_id == *id) (void)::kill(app.pid, SIGTERM);
  }
  return {};
}

Result<std::pair<bool, std::string>> InputMethod::finish_installation() const {
  const Path tool = env_.app_bundle / "Contents" / "MacOS" / "torvo-cli";
  auto r = run_captured(tool, {"_", "attempt-to-finish-input-method-installation", bundle_path_.string()},
                        std::nullopt, env_.stop);
  if (!r) {
    return base::err(Error(ErrorCases::Context{std::make_shared<const Error>(Error(r.error())),
                                               "Could not run torvo-cli cli: " + r.error().display()}));
  }
  return std::pair<bool, std::string>{r->success, base::utf8::lossy(r->out)};
}

Result<> InputMethod::is_installed() const {
  auto link = target_bundle_path();
  if (!link) return base::err(Error(std::move(link).error()));
  auto dest = read_link(*link);
  if (!dest) {
    if (not_found(dest.error())) return base::err(Error(IME(IMC::NotInstalled{})));
    return base::err(Error(std::move(dest).error()));
  }
  if (!same_path(*dest, bundle_path_))
    return base::err(Error(IME(IMC::InvalidBundle{"Symbolic link is incorrect"})));
  auto id = bundle_id();
  if (!id) return base::err(Error(std::move(id).error()));
  bool running = false;
  for (const auto& app : env_.system->running_applications()) running = running || app.bundle_id == *id;
  if (!running) return base::err(Error(IME(IMC::NotRunning{})));
  auto finished = finish_installation();
  if (!finished) return base::err(std::move(finished).error());
  const std::string key = input_method_is_enabled_key();
  if (finished->first) {
    env_.state.set_bool(key, true);
    return {};
  }
  env_.state.set_bool(key, false);
  if (auto e = input_method_error_from_json(finished->second)) return base::err(Error(std::move(*e)));
  return base::err(Error(IME(IMC::UnknownError{})));
}

Result<> InputMethod::install() const {
  auto link = target_bundle_path();
  if (!link) return base::err(Error(std::move(link).error()));
  (void)::unlink(link->c_str());
  if (link->has_parent_path()) {
    const Path folder = link->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return base::err(
          Error(ErrorCases::Context{std::make_shared<const Error>(Error(IoError::from_errno(ec.value()))),
                                    "Could not create directory " + path_display(folder)}));
    }
  }
  if (::symlink(bundle_path_.c_str(), link->c_str()) != 0) {
    return base::err(Error(ErrorCases::Context{std::make_shared<const Error>(Error(IoError::last_os_error())),
                                               "Could not create symlink " + path_display(*link)}));
  }
  if (!url_for(*link)) return base::err(Error(IME(IMC::InvalidDestination{})));
  BASE_DEBUG(TARGET, "Registering input source...");
  if (auto r = status(env_.system->register_input_source(*link)); !r)
    return base::err(Error(std::move(r).error()));
  if (base::utf8::is_valid(link->native())) {
    BASE_DEBUG(TARGET, "Launch Input Method...");
    env_.system->open(*link);
  }
  std::optional<IME> enable_failure;
  env_.system->on_main_sync([&] {
    auto source = input_source();
    if (!source) {
      enable_failure = std::move(source).error();
    } else if (auto r = source->enable(); !r) {
      enable_failure = std::move(r).error();
    }
  });
  if (enable_failure) return base::err(Error(std::move(*enable_failure)));

  for (;;) {
    auto finished = finish_installation();
    if (!finished) return base::err(std::move(finished).error());
    if (finished->first) break;
    if (auto e = input_method_error_from_json(finished->second)) {
      BASE_DEBUG(TARGET, e->display());
    } else {
      BASE_DEBUG(TARGET, "Could not parse output as known error: " + finished->second);
    }
    // The wait ends early when the caller gives up.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait_for(lk, env_.stop, env_.retry_delay, [] { return false; });
    if (env_.stop.stop_requested())
      return base::err(Error::custom("Input method installation was cancelled"));
  }
  BASE_INFO(TARGET, "Input method installed successfully!");

  for (const auto& app : env_.system->running_applications()) {
    if (!app.bundle_id) continue;
    auto terminal = yeb_util::terminal::Terminal::from_bundle_id(*app.bundle_id);
    if (terminal && needs_restart_after_install(*terminal)) {
      env_.state.set_bool(terminal_instance_requires_restart_key(*terminal, app.pid), true);
    }
  }
  env_.state.set_bool(input_method_is_enabled_key(), true);
  return {};
}

Result<> InputMethod::uninstall() const {
  env_.state.set_bool(input_method_is_enabled_key(), false);
  auto link = target_bundle_path();
  if (!link) return base::err(Error(std::move(link).error()));
  std::optional<IME> failure;
  std::optional<std::string> source_id;
  env_.system->on_main_sync([&] {
    auto source = input_source();
    if (!source) {
      failure = std::move(source).error();
      return;
    }
    if (auto r = source->deselect(); !r) {
      failure = std::move(r).error();
      return;
    }
    if (auto r = source->disable(); !r) {
      failure = std::move(r).error();
      return;
    }
    source_id = source->bundle_id();
  });
  if (failure) return base::err(Error(std::move(*failure)));
  if (!source_id) return base::err(Error(IME(IMC::InvalidBundle{"Could not get bundle id"})));
  for (const auto& app : env_.system->running_applications()) {
    if (app.bundle_id == *source_id) {
      env_.system->terminate_application(app.pid);
      break;
    }
  }
  if (::unlink(link->c_str()) != 0) return base::err(Error(IoError::last_os_error()));
  return {};
}

Result<> InputMethod::migrate() const {
  auto link = target_bundle_path();
  if (!link) return base::err(Error(std::move(link).error()));
  auto dest = read_link(*link);
  if (!dest) {
    if (not_found(dest.error())) return {};
    return base::err(Error(std::move(dest).error()));
  }
  if (same_path(*dest, bundle_path_)) return {};
  if (::unlink(link->c_str()) != 0) return base::err(Error(IoError::last_os_error()));
  if (::symlink(bundle_path_.c_str(), link->c_str()) != 0) return base::err(Error(IoError::last_os_error()));
  return {};
}

std::optional<InputMethodError> input_method_error_from_json(std::string_view text) {
  using nlohmann::json;
  // Repeated keys are an error in this form; the parser itself would keep the last one.
  std::vector<std::vector<std::string>> keys;
  bool repeated = false;
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      const std::string k = parsed.get<std::string>();
      for (const auto& seen : keys.back()) repeated = repeated || seen == k;
      keys.back().push_back(k);
    }
    return true;
  };
  const json v = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || repeated) return std::nullopt;

  auto unit = [](std::string_view name) -> std::optional<InputMethodError> {
    if (name == "CouldNotListInputSources") return IME(IMC::CouldNotListInputSources{});
    if (name == "InvalidDestination") return IME(IMC::InvalidDestination{});
    if (name == "InvalidBundlePath") return IME(IMC::InvalidBundlePath{});
    if (name == "NotEnabled") return IME(IMC::NotEnabled{});
    if (name == "NotSelected") return IME(IMC::NotSelected{});
    if (name == "NotRunning") return IME(IMC::NotRunning{});
    if (name == "UnknownError") return IME(IMC::UnknownError{});
    if (name == "NotInstalled") return IME(IMC::NotInstalled{});
    return std::nullopt;
  };
  if (v.is_string()) return unit(v.get<std::string>());
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const std::string name = v.begin().key();
  const json& value = v.begin().value();
  // A text field given as an object with that field alone (others ignored) or as a one-element array.
  auto field = [&value](const char* field_name) -> std::optional<std::string> {
    if (value.is_array()) {
      if (value.size() == 1 && value[0].is_string()) return value[0].get<std::string>();
      return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(field_name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (name == "NoInputSourcesForBundleIdentifier") {
    if (auto id = field("identifier")) return IME(IMC::NoInputSourcesForBundleIdentifier{*id});
    return std::nullopt;
  }
  if (name == "InvalidBundle") {
    if (auto inner = field("inner")) return IME(IMC::InvalidBundle{*inner});
    return std::nullopt;
  }
  if (name == "OSStatusError") {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT32_MAX}) return std::nullopt;
    const auto code = value.get<int64_t>();
    if (code < INT32_MIN || code > INT32_MAX) return std::nullopt;
    return IME(IMC::OSStatusError{static_cast<int32_t>(code)});
  }
  if (!value.is_null()) return std::nullopt;
  return unit(name);
}

}  // namespace yeb_integrations
