#include "desktop_observer/accessibility.h"

#include <gio/gio.h>

#include <array>
#include <string>

#include "base/log.h"
#include "linux_ax/accessibility_switch.h"

namespace desktop_observer::accessibility {

namespace {

constexpr std::string_view TARGET = "macos_utils::accessibility";
constexpr const char* INTERFACE_SCHEMA = "org.gnome.desktop.interface";
constexpr const char* TOOLKIT_KEY = "toolkit-accessibility";

// The desktop's interface settings when this desktop has the toolkit-accessibility key; none
// otherwise (asking GSettings for a schema that is not installed ends the process).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, INTERFACE_SCHEMA, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, TOOLKIT_KEY);
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(INTERFACE_SCHEMA) : nullptr;
}

// The accessibility pages of the desktops that have one, in the order they are tried.
struct SettingsProgram {
  const char* program;
  const char* argument;  // null: none
};
constexpr std::array<SettingsProgram, 4> SETTINGS_PROGRAMS{{
    {"gnome-control-center", "universal-access"},
    {"systemsettings", "kcm_access"},
    {"xfce4-accessibility-settings", nullptr},
    {"mate-at-properties", nullptr},
}};

bool open_settings_page() {
  for (const auto& p : SETTINGS_PROGRAMS) {
    gchar* path = g_find_program_in_path(p.program);
    if (!path) continue;
    gchar* argv[] = {path, const_cast<gchar*>(p.argument), nullptr};
    GError* err = nullptr;
    const bool started =
        g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (!started) {
      BASE_WARN(TARGET, "Failed to open the accessibility settings",
                base::log::f("program", std::string(path)),
                base::log::f("err", err ? std::string(err->message) : std::string()));
      g_clear_error(&err);
    }
    g_free(path);
    if (started) return true;
  }
  return false;
}

}  // namespace

void Error::debug_fmt(base::Formatter& f) const {
  if (kind == Kind::NotFound) {
    f.write("NotFound");
  } else {
    f.debug_tuple("Ax").field(code).finish();
  }
}

bool toolkit_accessibility_on() {
  GSettings* settings = interface_settings();
  if (!settings) return true;
  const bool on = g_settings_get_boolean(settings, TOOLKIT_KEY);
  g_object_unref(settings);
  return on;
}

bool is_trusted() { return linux_ax::accessibility_switch_on() && toolkit_accessibility_on(); }

bool open_accessibility() {
  bool asked = false;
  if (GSettings* settings = interface_settings()) {
    if (!g_settings_get_boolean(settings, TOOLKIT_KEY)) {
      asked = g_settings_set_boolean(settings, TOOLKIT_KEY, TRUE);
      // Written out now: the process may end before the main loop would get to it.
      g_settings_sync();
    } else {
      asked = true;
    }
    g_object_unref(settings);
  }
  asked = linux_ax::set_accessibility_switch(true) || asked;
  // The page where the user sees, and may change, what was switched on.
  const bool opened = open_settings_page();
  BASE_INFO(TARGET, "Asked the desktop to turn accessibility on", base::log::f("settings_opened", opened));
  return asked || opened;
}

}  // namespace desktop_observer::accessibility
