#pragma once
// Filter directives ("error", "yeb_desktop=debug,warn", "a::b[span{field=re}]=trace") and the
// filter they make.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/result.h"

namespace yeb_log {

// 0 = off, 1 = error ... 5 = trace.
using LevelValue = uint8_t;

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // a regular expression over the field's value
};

struct Directive {
  std::optional<std::string> target;
  std::optional<std::string> span;
  std::vector<FieldMatch> fields;
  LevelValue level = 5;
  // A directive naming a span or fields can only match inside such spans, which our events never are.
  bool is_static() const { return !span && fields.empty(); }
};

class DirectiveParseError : public base::Error {
 public:
  explicit DirectiveParseError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }

 private:
  std::string message_;
};

[[nodiscard]] base::Result<Directive, DirectiveParseError> parse_directive(std::string_view piece);

class EnvFilter : public base::log::Filter {
 public:
  explicit EnvFilter(std::vector<Directive> directives);
  // Bad pieces are skipped with a warning on standard error; nothing valid gives "error".
  static std::shared_ptr<const EnvFilter> from_text(std::string_view text);

  base::log::Level max_level() const override;
  bool enabled(base::log::Level level, std::string_view target) const override;
  bool off() const override { return max_ == 0; }
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // most specific target first
  LevelValue max_ = 0;
};

}  // namespace yeb_log
