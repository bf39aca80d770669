#include "yeb_util/launchd_plist.h"

#include <cctype>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "yeb_os_shim/env.h"
#include "yeb_util/directories.h"

namespace yeb_util::launchd_plist {

namespace {

// Ordinary values come out unchanged; XML's special characters are escaped so odd paths keep the
// file well formed.
std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class Writer {
 public:
  void line(int level, std::string_view text) {
    out_.append(static_cast<size_t>(level) * 4, ' ');
    out_ += text;
    out_ += '\n';
  }
  void key(std::string_view k) { line(2, "<key>" + xml_escape(k) + "</key>"); }
  void string(int level, std::string_view v) { line(level, "<string>" + xml_escape(v) + "</string>"); }
  void text_entry(std::string_view k, const std::optional<std::string>& v) {
    if (!v) return;
    key(k);
    string(2, *v);
  }
  void list_entry(std::string_view k, const std::optional<std::vector<std::string>>& v) {
    if (!v) return;
    key(k);
    line(2, "<array>");
    for (const auto& item : *v) string(3, item);
    line(2, "</array>");
  }
  void bool_entry(std::string_view k, const std::optional<bool>& v) {
    if (!v) return;
    key(k);
    line(2, *v ? "<true/>" : "<false/>");
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string LaunchdPlist::plist() const {
  Writer w;
  w.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  w.line(
      0,
      R"(<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  w.line(0, R"(<plist version="1.0">)");
  w.line(1, "<dict>");
  w.key("Label");
  w.string(2, label);
  w.text_entry("Program", program);
  w.list_entry("ProgramArguments", program_arguments_);
  if (environment_variables) {
    w.key("EnvironmentVariables");
    w.line(2, "<dict>");
    for (const auto& [k, v] : *environment_variables) {
      w.line(3, "<key>" + xml_escape(k) + "</key>");
      w.string(3, v);
    }
    w.line(2, "</dict>");
  }
  w.text_entry("StandardInPath", standard_in_path);
  w.text_entry("StandardOutPath", standard_out_path);
  w.text_entry("StandardErrorPath", standard_error_path);
  w.text_entry("WorkingDirectory", working_directory);
  w.bool_entry("RunAtLoad", run_at_load);
  w.bool_entry("KeepAlive", keep_alive);
  if (throttle_interval) {
    w.key("ThrottleInterval");
    w.line(2, "<integer>" + std::to_string(*throttle_interval) + "</integer>");
  }
  w.list_entry("WatchPaths", watch_paths);
  w.list_entry("AssociatedBundleIdentifiers", associated_bundle_identifiers_);
  w.line(1, "</dict>");
  w.line(0, "</plist>");
  return w.take();
}

std::string exec_argument(std::string_view arg) {
  bool plain = !arg.empty();
  for (unsigned char c : arg) {
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
          c == ':' || c == '@' || c >= 0x80)) {
      plain = false;
    }
  }
  if (plain) return std::string(arg);
  // Inside quotes '"', '`', '$' and '\' take a backslash; the value's own escaping then doubles every
  // backslash. '%' starts a field code and is written "%%".
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string LaunchdPlist::autostart_entry() const {
  std::string exec;
  if (program_arguments_) {
    for (const auto& a : *program_arguments_) exec += (exec.empty() ? "" : " ") + exec_argument(a);
  } else if (program) {
    exec = exec_argument(*program);
  }
  std::string out = "[Desktop Entry]\nType=Application\nName=" + label + "\nExec=" + exec + "\n";
  if (working_directory) out += "Path=" + *working_directory + "\n";
  out += "NoDisplay=true\n";
  out += std::string("X-GNOME-Autostart-enabled=") + (run_at_load.value_or(true) ? "true" : "false") + "\n";
  return out;
}

std::string LaunchdPlist::file_text(yeb_os_shim::Os os) const {
  return os == yeb_os_shim::Os::Linux ? autostart_entry() : plist();
}

base::Result<std::filesystem::path, Error> LaunchdPlist::get_file_path(yeb_os_shim::Os os) const {
  auto home = BASE_TRY(directories::home_dir());
  if (check_utf8(home.native())) {
    return base::err(directories::DirectoryError(directories::DirectoryError::Utf8FromPathBuf{home, {}}));
  }
  if (os == yeb_os_shim::Os::Linux) {
    const auto config = yeb_os_shim::env::Env::real().get_path("XDG_CONFIG_HOME");
    return (config && config->is_absolute() ? *config : home / ".config") / "autostart" /
           (label + ".desktop");
  }
  return home / "Library" / "LaunchAgents" / (label + ".plist");
}

LaunchdPlist product_launch_agent(const std::filesystem::path& exe) {
  return LaunchdPlist::new_("com.belvane.driftquill.launcher")
      .program_arguments({base::utf8::lossy(exe.native()), "--is-startup", "--no-dashboard"})
      .associated_bundle_identifiers({"com.belvane.driftquill"});
}

base::Result<void, Error> create_launch_agent(const LaunchdPlist& plist) {
  const auto path = BASE_TRY(plist.get_file_path());
  const std::string xml = plist.file_text();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(base::IoError::from_errno(ec.value()));
  BASE_TRY(base::write_file_atomically(path, xml, base::mode_for_new_file(0666)));
  return {};
}

}  // namespace yeb_util::launchd_plist
