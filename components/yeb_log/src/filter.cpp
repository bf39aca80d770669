/*
 * Turns level text such as "warn,yeb_util=off" into a filter that decides whether an event's level
 * and target pass. from_text splits the text at commas, has parse_directive read each piece, and
 * drops bad pieces with a line on stderr. The constructor orders the directives from the longest
 * target down to none, and enabled depends on that order because it stops at the first static
 * directive that covers the target. Directives that are not static are kept but take no part in
 * that decision.
 */
#include "yeb_log/filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"

namespace yeb_log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Takes one digit from 0 to 5 or a level name in any case; empty text and longer numbers such as
// "42" give none.
std::optional<LevelValue> parse_level(std::string_view s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<LevelValue>(s[0] - '0');
  static constexpr std::pair<std::string_view, LevelValue> NAMES[] = {
      {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (const auto& [name, value] : NAMES) {
    if (base::ascii::iequals(s, name)) return value;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// A module path covers itself and the modules below it.
bool covers(std::string_view directive_target, std::string_view target) {
  // Once this prefix test passes, target is at least as long as the directive's, so the substr
  // below cannot throw. "yeb_desktop" covers "yeb_desktop::install" but not "yeb_desktopx", since
  // "x" is not "::".
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

const char* const LEVEL_ERROR =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", "
    "or a number 0-5";

}  // namespace

base::Result<Directive, DirectiveParseError> parse_directive(std::string_view piece) {
  piece = trim(piece);
  Directive d;
  std::string_view selector = piece;
  // The last "=" separates the level only when no bracket closes after it. In "a[{x=1}]" the "="
  // belongs to the field, so the whole piece stays the selector and d.level keeps its default.
  if (auto eq = piece.rfind('='); eq != std::string_view::npos &&
                                  piece.find(']', eq) == std::string_view::npos &&
                                  piece.find('}', eq) == std::string_view::npos) {
    selector = piece.substr(0, eq);
    auto level = parse_level(trim(piece.substr(eq + 1)));
    if (!level) return base::err(DirectiveParseError(LEVEL_ERROR));
    d.level = *level;
    if (selector.empty()) return base::err(DirectiveParseError("invalid filter directive"));
  } else if (auto level = parse_level(piece)) {
    d.level = *level;
    return d;
  }

  std::string_view target = selector;
  if (auto open = selector.find('['); open != std::string_view::npos) {
    target = selector.substr(0, open);
    // This check also guards the length below: a final "]" after the "[" means the size is at
    // least open + 2, so the subtraction cannot wrap. "a[b]" gives 4 - 1 - 2 = 1 character.
    if (selector.back() != ']') return base::err(DirectiveParseError("invalid filter directive"));
    std::string_view inner = selector.substr(open + 1, selector.size() - open - 2);
    std::string_view span = inner;
    if (auto brace = inner.find('{'); brace != std::string_view::npos) {
      span = inner.substr(0, brace);
      if (inner.back() != '}') return base::err(DirectiveParseError("invalid filter directive"));
      std::string_view fields = inner.substr(brace + 1, inner.size() - brace - 2);
      if (fields.empty()) return base::err(DirectiveParseError("invalid field filter: no fields"));
      // Only one field fits in a piece, since the level text is split at commas first.
      FieldMatch m;
      // Splitting at the first "=" lets the value contain further ones.
      if (auto feq = fields.find('='); feq != std::string_view::npos) {
        m.name = std::string(trim(fields.substr(0, feq)));
        std::string value(trim(fields.substr(feq + 1)));
        // Compiled only to reject a bad pattern while the text is being parsed; the directive
        // stores the pattern as text.
        RE2 check(value, RE2::Quiet);
        if (!check.ok()) return base::err(DirectiveParseError("invalid field filter: " + check.error()));
        m.value = std::move(value);
      } else {
        m.name = std::string(trim(fields));
      }
      if (m.name.empty()) return base::err(DirectiveParseError("invalid field filter: empty field name"));
      d.fields.push_back(std::move(m));
    }
    if (!span.empty()) d.span = std::string(span);
  }
  // The target may be missing if a span or field is given, as in "[send]=trace"; "[]" names
  // nothing and is an error.
  if (!target.empty()) {
    if (!valid_target(target)) return base::err(DirectiveParseError("invalid filter directive"));
    d.target = std::string(target);
  } else if (!d.span && d.fields.empty()) {
    return base::err(DirectiveParseError("invalid filter directive"));
  }
  return d;
}

EnvFilter::EnvFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // The added 1 puts any directive with a target ahead of those without one, which count as 0. The
  // sort must be stable so that, of two directives for the same target, the one written first
  // decides.
  std::stable_sort(directives_.begin(), directives_.end(), [](const Directive& a, const Directive& b) {
    const size_t la = a.target ? a.target->size() + 1 : 0;
    const size_t lb = b.target ? b.target->size() + 1 : 0;
    return la > lb;
  });
  for (const auto& d : directives_) {
    if (d.is_static()) max_ = std::max(max_, d.level);
  }
}

std::shared_ptr<const EnvFilter> EnvFilter::from_text(std::string_view text) {
  std::vector<Directive> out;
  size_t start = 0;
  // The bound includes text.size() so that empty text and a trailing comma each yield one last
  // empty piece, which is skipped; start then becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    if (trim(piece).empty()) continue;
    auto d = parse_directive(piece);
    if (d) {
      out.push_back(std::move(*d));
    } else {
      std::string line = "ignoring `" + std::string(piece) + "`: " + d.error().display() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  // Empty text, bare commas and text with only bad pieces all end up here and let errors through,
  // nothing more.
  if (out.empty()) {
    Directive d;
    d.level = 1;
    out.push_back(d);
  }
  return std::make_shared<const EnvFilter>(std::move(out));
}

base::log::Level EnvFilter::max_level() const {
  // "off" is stored as 0, so the result is raised to 1, the value of "error".
  return static_cast<base::log::Level>(std::max<LevelValue>(max_, 1));
}

bool EnvFilter::enabled(base::log::Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    if (!d.is_static()) continue;
    if (d.target && !covers(*d.target, target)) continue;
    // The first covering directive settles the matter even when it says no: with
    // "warn,yeb_util=off" an error from yeb_util::shell is dropped.
    return static_cast<LevelValue>(level) <= d.level;
  }
  return false;
}

}  // namespace yeb_log
