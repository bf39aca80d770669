#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "klt_runtime/env_config/section.h"

namespace klt_runtime::env_config::normalize {

namespace {

constexpr std::string_view TARGET = "klt_runtime::env_config::normalize";

void warn(const std::string& message) { BASE_WARN(TARGET, message); }

using parse::trim_blanks;

template <class S>
void merge_into_base(S& target, std::unordered_map<std::string, std::string>& properties) {
  for (auto& [name, value] : properties) {
    if (!is_valid_identifier(name)) {
      BASE_WARN(TARGET, "key ignored because `" + name + "` was not a valid identifier",
                base::log::disp("profile", target.name()), base::log::dbg("key", name));
      continue;
    }
    target.insert(name, property::Property{name, std::move(value)});
  }
}

}  // namespace

bool is_valid_identifier(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '/' || c == '.' || c == '%' || c == '@' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

SectionPair SectionPair::parse(std::string_view header) {
  header = trim_blanks(header);
  const size_t cut = header.find_first_of(" \t");
  if (cut == std::string_view::npos)
    return SectionPair{std::nullopt, std::string(base::utf8::trim_white_space(header))};
  return SectionPair{std::string(base::utf8::trim_white_space(header.substr(0, cut))),
                     std::string(base::utf8::trim_white_space(header.substr(cut + 1)))};
}

base::Result<SectionPair, HeaderRefused> SectionPair::valid_for(file::EnvConfigFileKind kind) && {
  if (kind == file::EnvConfigFileKind::Config) {
    if (prefix) {
      if (is_valid_identifier(suffix)) return std::move(*this);
      return base::err(HeaderRefused{"section [" + *prefix + " " + suffix + "] ignored; `" + suffix +
                                     "` is not a valid identifier"});
    }
    if (suffix == "default") return std::move(*this);
    return base::err(HeaderRefused{"profile [" + suffix +
                                   "] ignored; sections in the KLT config file (other than [default]) must "
                                   "have a prefix i.e. [profile my-profile]"});
  }
  if (prefix && *prefix == "profile") {
    return base::err(HeaderRefused{"profile `" + suffix +
                                   "` ignored because credential profiles must NOT begin with `profile`"});
  }
  if (prefix) {
    return base::err(HeaderRefused{"section [" + *prefix + " " + suffix +
                                   "] ignored; config must be in the KLT config file rather than the "
                                   "credentials file"});
  }
  if (is_valid_identifier(suffix)) return std::move(*this);
  return base::err(
      HeaderRefused{"profile [" + suffix + "] ignored because `" + suffix + "` is not a valid identifier"});
}

std::vector<std::pair<std::string, std::string>> parse_sub_properties(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!value.empty()) {
    const size_t nl = value.find('\n');
    const std::string_view line = value.substr(0, nl);
    value = nl == std::string_view::npos ? std::string_view() : value.substr(nl + 1);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      warn("`" + std::string(line) + "` ignored because it is not a valid sub-property");
      continue;
    }
    out.emplace_back(trim_blanks(line.substr(0, eq)), trim_blanks(line.substr(eq + 1)));
  }
  return out;
}

}  // namespace klt_runtime::env_config::normalize

namespace klt_runtime::env_config::section {

void EnvConfigSections::merge_in(parse::RawSectionSet raw, file::EnvConfigFileKind kind) {
  using normalize::SectionPair;
  struct Accepted {
    SectionPair pair;
    parse::RawSection* raw;
  };
  std::vector<Accepted> accepted;
  bool has_profile_default = false;
  for (auto& section : raw.sections) {
    auto pair = SectionPair::parse(section.header).valid_for(kind);
    if (!pair) {
      normalize::warn(pair.error().message);
      continue;
    }
    if (pair->prefix == "profile" && pair->suffix == "default") has_profile_default = true;
    accepted.push_back(Accepted{std::move(*pair), &section});
  }
  for (auto& [pair, section] : accepted) {
    if (!pair.prefix || *pair.prefix == "profile") {
      if (!pair.prefix && pair.suffix == "default" && has_profile_default) {
        normalize::warn(
            "profile `[default]` ignored because `[profile default]` was found which takes priority");
        continue;
      }
      auto it = profiles_.try_emplace(pair.suffix, pair.suffix).first;
      normalize::merge_into_base(it->second, section->properties);
    } else if (*pair.prefix == "sso-session") {
      auto it = sso_sessions_.try_emplace(pair.suffix, pair.suffix).first;
      normalize::merge_into_base(it->second, section->properties);
    } else {
      for (const auto& [name, value] : section->properties) {
        if (!normalize::is_valid_identifier(name)) {
          normalize::warn("`[" + *pair.prefix + " " + pair.suffix + "]." + name + "` ignored because `" +
                          name + "` was not a valid identifier");
          continue;
        }
        for (auto& [sub, sub_value] : normalize::parse_sub_properties(value)) {
          auto key = property::PropertiesKeyBuilder()
                         .section_key(*pair.prefix)
                         .section_name(pair.suffix)
                         .property_name(name)
                         .sub_property_name(std::move(sub))
                         .build();
          other_sections_.insert(std::move(*key), std::move(sub_value));
        }
      }
    }
  }
}

}  // namespace klt_runtime::env_config::section
