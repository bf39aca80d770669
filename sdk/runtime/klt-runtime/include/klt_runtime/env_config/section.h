#pragma once
// The parsed profile set: profiles, SSO sessions and the other (services) sections of both profile
// files, with the selected profile.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_runtime/env_config/file.h"
#include "klt_runtime/env_config/parse.h"

namespace klt_runtime::env_config::property {

// A property name and its value text.
struct Property {
  std::string key;
  std::string value;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Property").field("key", key).field("value", value).finish();
  }
};

// Where a value of an other section lives: [section_key section_name].property_name(.sub_property_name).
// Parts compare byte for byte.
struct PropertiesKey {
  std::string section_key;
  std::string section_name;
  std::string property_name;
  std::optional<std::string> sub_property_name;
  friend bool operator==(const PropertiesKey&, const PropertiesKey&) = default;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

// A missing part of a key; a plain text.
struct PropertiesKeyError {
  std::string message;
  std::string display() const { return message; }
  void debug_fmt(base::Formatter& f) const { f.debug_str(message); }
};

class PropertiesKeyBuilder {
 public:
  PropertiesKeyBuilder& section_key(std::string v) {
    key_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& section_name(std::string v) {
    name_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& property_name(std::string v) {
    property_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& sub_property_name(std::string v) {
    sub_ = std::move(v);
    return *this;
  }
  [[nodiscard]] base::Result<PropertiesKey, PropertiesKeyError> build() const;

 private:
  std::optional<std::string> key_, name_, property_, sub_;
};

struct PropertiesKeyHash {
  size_t operator()(const PropertiesKey& k) const;
};

class Properties {
 public:
  // A later value replaces an earlier one (logged at trace level).
  void insert(PropertiesKey key, std::string value);
  const std::string* get(const PropertiesKey& key) const;
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<PropertiesKey, std::string, PropertiesKeyHash> map_;
};

}  // namespace klt_runtime::env_config::property

namespace klt_runtime::env_config::section {

// A profile or an SSO session: a name and its properties (names stored lower-cased by the parser).
class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // The value of a property, the name compared ignoring ASCII case.
  const std::string* get(std::string_view name) const;
  bool is_empty() const { return properties_.empty(); }
  void insert(std::string name, property::Property value) {
    properties_.insert_or_assign(std::move(name), std::move(value));
  }
  size_t size() const { return properties_.size(); }

 private:
  std::string name_;
  std::unordered_map<std::string, property::Property> properties_;
};

class Profile : public Section {
 public:
  using Section::Section;
};
class SsoSession : public Section {
 public:
  using Section::Section;
};

class EnvConfigSections {
 public:
  EnvConfigSections() = default;

  // Parses and merges the files in order; the first file that does not parse ends it.
  [[nodiscard]] static base::Result<EnvConfigSections, parse::EnvConfigParseError> parse(
      std::vector<source::File> files, std::string selected_profile);

  // A property of the selected profile, or null.
  const std::string* get(std::string_view name) const;
  const std::string& selected_profile() const { return selected_profile_; }
  const Profile* get_profile(std::string_view name) const;
  const SsoSession* sso_session(std::string_view name) const;
  const property::Properties& other_sections() const { return other_sections_; }
  size_t profile_count() const { return profiles_.size(); }

  void set_selected_profile(std::string name) { selected_profile_ = std::move(name); }
  // Normalises one file's raw sections into the set (see normalize.cpp). Never fails: refused
  // content is dropped with a warning.
  void merge_in(parse::RawSectionSet raw, file::EnvConfigFileKind kind);

 private:
  std::unordered_map<std::string, Profile> profiles_;
  std::string selected_profile_ = "default";
  std::unordered_map<std::string, SsoSession> sso_sessions_;
  property::Properties other_sections_;
};

}  // namespace klt_runtime::env_config::section

namespace klt_runtime::env_config::normalize {

// Why a header is refused in a kind of file: the warning text.
struct HeaderRefused {
  std::string message;
  std::string display() const { return message; }
};

// One split section header.
struct SectionPair {
  std::optional<std::string> prefix;
  std::string suffix;
  static SectionPair parse(std::string_view header);
  // The pair when the header is acceptable in that kind of file, else the warning text.
  [[nodiscard]] base::Result<SectionPair, HeaderRefused> valid_for(file::EnvConfigFileKind kind) &&;
};

bool is_valid_identifier(std::string_view s);
// The (name, value) pairs of a value's sub-property lines.
std::vector<std::pair<std::string, std::string>> parse_sub_properties(std::string_view value);

}  // namespace klt_runtime::env_config::normalize
