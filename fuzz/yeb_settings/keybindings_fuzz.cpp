// Key bindings read from a settings file: the first line names the namespace, the rest is the file.
// Every binding found must come from a string setting "<namespace>.keybindings.<key>", in byte
// order of the keys.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_text.h"
#include "yeb_settings/keybindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace yeb_settings;
  const std::size_t nl = text.find('\n');
  const std::string_view ns = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  auto map = detail::parse_settings(nl == std::string_view::npos ? text : text.substr(nl + 1));
  if (!map) return 0;
  const auto found = keybindings::KeyBindings::from_map(*map, ns);
  const std::string prefix = std::string(ns) + ".keybindings.";
  std::string previous;
  for (const auto& b : found.bindings) {
    const std::string key = prefix + b.binding;
    auto it = map->find(key);
    if (it == map->end() || !it->second.is_string() || it->second.get<std::string>() != b.identifier)
      std::abort();
    if (!previous.empty() && !(previous < key)) std::abort();
    previous = key;
  }
  return 0;
}
