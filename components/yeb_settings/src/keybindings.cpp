/*
 * Picks one namespace's key bindings out of the flat settings map, where each is a string stored
 * under a key starting with "<ns>.keybindings.". Loading from settings fetches the store first and
 * then uses the same filter.
 */
#include "yeb_settings/keybindings.h"

#include "yeb_settings/json_store.h"

namespace yeb_settings::keybindings {

void KeyBinding::debug_fmt(base::Formatter& f) const {
  f.debug_struct("KeyBinding").field("identifier", identifier).field("binding", binding).finish();
}

KeyBindings KeyBindings::from_map(const Map& map, std::string_view ns) {
  std::string prefix = std::string(ns) + ".keybindings.";
  KeyBindings out;
  // Keys sharing the prefix are contiguous in byte order.
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix); ++it) {
    if (!it->second.is_string()) continue;
    // For ns "a", the entry "a.keybindings.x" = "y" passes "y" first and "x" second.
    out.bindings.push_back(KeyBinding{it->second.get<std::string>(), it->first.substr(prefix.size())});
  }
  return out;
}

error::Result<KeyBindings> KeyBindings::load_from_settings(std::string_view ns) {
  auto store = BASE_TRY(JsonStore::load());
  auto map = store.map();
  return from_map(*map, ns);
}

}  // namespace yeb_settings::keybindings
