/*
 * Holds the merged profile configuration and the keyed property map behind it.
 * EnvConfigSections::parse sends each file through the raw parser and merges the result in the
 * order the files were given. Lookups then go by profile name, or through the selected profile,
 * and return null when nothing matches.
 */
#include "klt_runtime/env_config/section.h"

#include "base/ascii.h"
#include "base/log.h"

namespace klt_runtime::env_config::property {

void PropertiesKey::display_fmt(base::Formatter& f) const {
  f.write("[" + section_key + " " + section_name + "]." + property_name);
  if (sub_property_name) f.write("." + *sub_property_name);
}

void PropertiesKey::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PropertiesKey")
      .field("section_key", section_key)
      .field("section_name", section_name)
      .field("property_name", property_name)
      .field("sub_property_name", sub_property_name)
      .finish();
}

// Reports the first missing part in the order key, section name, property name. The sub-property
// may be absent. The parts are copied, so the builder can be used again.
base::Result<PropertiesKey, PropertiesKeyError> PropertiesKeyBuilder::build() const {
  if (!key_) return base::err(PropertiesKeyError{"A section_key is required"});
  if (!name_) return base::err(PropertiesKeyError{"A section_name is required"});
  if (!property_) return base::err(PropertiesKeyError{"A property_name is required"});
  return PropertiesKey{*key_, *name_, *property_, sub_};
}

size_t PropertiesKeyHash::operator()(const PropertiesKey& k) const {
  std::hash<std::string_view> h;
  size_t v = h(k.section_key);
  for (std::string_view part : {std::string_view(k.section_name), std::string_view(k.property_name)}) {
    v = v * 31 + h(part);
  }
  // The added 1 keeps a missing sub-property, which counts as 0, apart from a present one whose
  // hash happens to be 0.
  return v * 31 + (k.sub_property_name ? h(*k.sub_property_name) + 1 : 0);
}

void Properties::insert(PropertiesKey key, std::string value) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    // The level is checked first so that the message is built only when tracing is on. It must
    // also be built before the new value is moved into the map.
    if (base::log::enabled(base::log::Level::Trace, "klt_runtime::env_config::property")) {
      const std::string msg = "overwriting " + base::display(key) + ": was " + it->second + ", now " + value;
      BASE_TRACE("klt_runtime::env_config::property", msg);
    }
    it->second = std::move(value);
    return;
  }
  map_.emplace(std::move(key), std::move(value));
}

const std::string* Properties::get(const PropertiesKey& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

}  // namespace klt_runtime::env_config::property

namespace klt_runtime::env_config::section {

// The parser stores property names in lower case, so lowering the requested name makes the lookup
// ignore ASCII case.
const std::string* Section::get(std::string_view name) const {
  auto it = properties_.find(base::ascii::lowercase(name));
  return it == properties_.end() ? nullptr : &it->second.value;
}

base::Result<EnvConfigSections, parse::EnvConfigParseError> EnvConfigSections::parse(
    std::vector<source::File> files, std::string selected_profile) {
  EnvConfigSections out;
  out.selected_profile_ = std::move(selected_profile);
  for (auto& file : files) {
    auto raw = parse::parse_profile_file(file);
    // One bad file fails the whole call, and what was merged from earlier files is discarded.
    if (!raw) return base::err(std::move(raw.error()));
    out.merge_in(std::move(*raw), file.kind);
    // The raw sections refer into the text; both go now.
    file.contents = std::string();
  }
  return out;
}

// A missing selected profile and a missing property both come back as null, so callers can't tell
// them apart here.
const std::string* EnvConfigSections::get(std::string_view name) const {
  const Profile* p = get_profile(selected_profile_);
  return p == nullptr ? nullptr : p->get(name);
}

const Profile* EnvConfigSections::get_profile(std::string_view name) const {
  auto it = profiles_.find(std::string(name));
  return it == profiles_.end() ? nullptr : &it->second;
}

const SsoSession* EnvConfigSections::sso_session(std::string_view name) const {
  auto it = sso_sessions_.find(std::string(name));
  return it == sso_sessions_.end() ? nullptr : &it->second;
}

}  // namespace klt_runtime::env_config::section
