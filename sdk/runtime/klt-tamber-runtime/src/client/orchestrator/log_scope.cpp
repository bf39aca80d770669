#include "klt_tamber_runtime/client/orchestrator/log_scope.h"

#include <array>
#include <utility>

namespace klt_tamber_runtime::client::orchestrator {

std::string LogScope::path() const {
  // Spans nest a few levels deep; collect them innermost first, then write outermost first.
  std::array<const SpanFrame*, 16> frames{};
  size_t n = 0;
  for (const SpanFrame* f = top_; f != nullptr && n < frames.size(); f = f->parent) frames[n++] = f;
  std::string out;
  for (size_t i = n; i-- > 0;) {
    if (!out.empty()) out += ':';
    out += frames[i]->name;
    if (!frames[i]->field.empty()) {
      out += '{';
      if (!frames[i]->before.empty()) {
        out += frames[i]->before;
        out += ' ';
      }
      out += frames[i]->field;
      out += '=';
      out += std::to_string(frames[i]->value);
      if (!frames[i]->after.empty()) {
        out += ' ';
        out += frames[i]->after;
      }
      out += '}';
    }
  }
  return out;
}

namespace detail {

void emit(LogScope scope, base::log::Level level, std::string_view target, std::string_view message,
          std::vector<base::log::Field> fields, std::string_view file, int line) {
  if (!scope.empty()) fields.push_back(base::log::Field{"span", scope.path()});
  base::log::detail::dispatch(level, target, message, std::move(fields), file, line);
}

}  // namespace detail

}  // namespace klt_tamber_runtime::client::orchestrator
