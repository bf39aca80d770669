#pragma once
// Key bindings: string settings under "<namespace>.keybindings.<key>" naming an action.

#include <string>
#include <string_view>
#include <vector>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings::keybindings {

struct KeyBinding {
  std::string identifier;  // the action
  std::string binding;     // the key, the setting's key after the prefix
  bool operator==(const KeyBinding&) const = default;
  void debug_fmt(base::Formatter& f) const;
};

class KeyBindings {
 public:
  // In byte order of the settings keys.
  std::vector<KeyBinding> bindings;

  [[nodiscard]] static error::Result<KeyBindings> load_from_settings(std::string_view ns);
  static KeyBindings from_map(const Map& map, std::string_view ns);
};

}  // namespace yeb_settings::keybindings
