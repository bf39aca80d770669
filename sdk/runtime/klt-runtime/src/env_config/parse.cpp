/*
 * Turns the text of one profile file into raw sections, each a header with a map of lower-cased
 * property names to values. parse_profile_file walks the text line by line and keeps the current
 * section and the last property as its state, while the small helpers strip comments and split at
 * '='. Indented lines extend the last property, so the order of lines matters. The first malformed
 * line ends the parse with an error that carries the path and line number, and the sections read
 * so far are dropped.
 */
#include "klt_runtime/env_config/parse.h"

#include <unordered_map>

#include "base/ascii.h"
#include "base/utf8.h"

namespace klt_runtime::env_config::parse {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The context must not be empty, because its first letter is raised in place: "property" gives
// "Property did not have a name".
EnvConfigParseError into_error(PropertyError e, std::string_view context, const Location& at) {
  std::string message;
  if (e == PropertyError::MissingEquals) {
    message = "Expected an '=' sign defining a " + std::string(context);
  } else {
    message = std::string(context);
    message[0] = base::ascii::to_upper(message[0]);
    message += " did not have a name";
  }
  return EnvConfigParseError(at, std::move(message));
}

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string EnvConfigParseError::display() const {
  return "error parsing " + location_.path + " on line " + std::to_string(location_.line_number) + ":\n  " +
         message_;
}

void EnvConfigParseError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("EnvConfigParseError").field("location", location_).field("message", message_).finish();
}

// The match is exact and case-sensitive. The pointer refers into sections, so adding a section may
// invalidate it.
const RawSection* RawSectionSet::find(std::string_view header) const {
  for (const auto& s : sections) {
    if (s.header == header) return &s;
  }
  return nullptr;
}

std::string_view prepare_line(std::string_view line, bool comments_need_whitespace) {
  line = trim_blanks(line);
  // Only the comment characters need a look at what precedes them.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '#' && line[i] != ';') continue;
    bool after_white_space = false;
    // A white space character takes one to three bytes in UTF-8, so each width is tried backwards
    // from the comment sign. The reported length must equal w, so that the character ends right
    // before the sign.
    for (size_t w = 1; w <= 3 && w <= i && !after_white_space; ++w) {
      after_white_space = base::utf8::white_space_at(line, i - w) == w;
    }
    // With comments_need_whitespace set, "a=b #c" is cut to "a=b" but "a=b#c" stays whole. A sign
    // at index 0 has nothing before it and is then kept too.
    if (!comments_need_whitespace || after_white_space) {
      line = line.substr(0, i);
      break;
    }
  }
  return trim_blanks(line);
}

base::Result<std::pair<std::string, std::string_view>, PropertyError> parse_property_line(
    std::string_view line) {
  const std::string_view prepared = prepare_line(line, true);
  // The first '=' splits the line, so "a=b=c" gives the name "a" and the value "b=c". An empty
  // value is accepted, an empty name is not.
  const size_t eq = prepared.find('=');
  if (eq == std::string_view::npos) return base::err(PropertyError::MissingEquals);
  const std::string_view name = trim_blanks(prepared.substr(0, eq));
  if (name.empty()) return base::err(PropertyError::MissingName);
  return std::pair{base::ascii::lowercase(name), trim_blanks(prepared.substr(eq + 1))};
}

base::Result<RawSectionSet, EnvConfigParseError> parse_profile_file(const source::File& file) {
  RawSectionSet out;
  std::unordered_map<std::string_view, size_t> index;
  RawSection* section = nullptr;
  std::string* value = nullptr;  // the property that continuation lines extend
  bool value_was_empty = false;
  Location at{0, file.path.value_or("")};
  std::string_view rest = file.contents;

  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The '\r' is dropped only as part of a "\r\n" pair.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++at.line_number;

    if (trim_blanks(line).empty()) continue;
    const char first = line.front();
    if (first == '#' || first == ';') continue;

    if (first == '[') {
      const std::string_view prepared = prepare_line(line, false);
      if (prepared.empty() || prepared.front() != '[') {
        return base::err(EnvConfigParseError(at, "Profile definition must start with '['"));
      }
      if (prepared.size() < 2 || prepared.back() != ']') {
        return base::err(EnvConfigParseError(at, "Profile definition must end with ']'"));
      }
      const std::string_view header = prepared.substr(1, prepared.size() - 2);
      // A repeated header reopens its earlier section, so properties from both places end up
      // together.
      auto it = index.find(header);
      if (it == index.end()) {
        out.sections.push_back(RawSection{std::string(header), {}});
        // `header` is a view into the file's contents, which outlive this parse.
        it = index.emplace(header, out.sections.size() - 1).first;
      }
      // push_back may have moved the sections, so both pointers are set anew after it.
      section = &out.sections[it->second];
      value = nullptr;
      value_was_empty = false;
      continue;
    }

    if (section == nullptr) return base::err(EnvConfigParseError(at, "Expected a profile definition"));

    if (is_blank(first)) {
      if (value == nullptr) {
        return base::err(EnvConfigParseError(at, "Expected a property definition, found continuation"));
      }
      // After a property with an empty value, continuation lines must themselves be name=value
      // pairs. The parsed pair only serves as a check; the trimmed raw line is what gets stored.
      // So "s =" followed by "  a = 1" gives the value "\na = 1".
      if (value_was_empty) {
        auto sub = parse_property_line(line);
        if (!sub) return base::err(into_error(sub.error(), "sub-property", at));
      }
      value->push_back('\n');
      value->append(trim_blanks(line));
      continue;
    }

    auto prop = parse_property_line(line);
    if (!prop) return base::err(into_error(prop.error(), "property", at));
    auto& [name, v] = *prop;
    value_was_empty = v.empty();
    // A later definition of the same name in a section replaces the earlier one.
    auto [pos, _] = section->properties.insert_or_assign(std::move(name), std::string(v));
    value = &pos->second;
  }
  return out;
}

}  // namespace klt_runtime::env_config::parse
